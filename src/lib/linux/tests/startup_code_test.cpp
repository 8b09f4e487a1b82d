#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "lib/linux/startup_code.h"

namespace corvantis::shell {

void PrintTo(const CodeRange& range, std::ostream* out) {
  *out << std::hex << range.begin << '-' << range.end;
}

namespace {

// A web process's map, cut down: libLLVM's code (clean, and one part a debugger has written
// to), its relocated data, its writable data, Mesa's driver code, an anonymous executable
// mapping (JIT code), a library whose name only contains "libLLVM", and a path with spaces.
constexpr const char* kSmaps =
    "7f0000000000-7f0000400000 r--p 00000000 08:01 1234                       "
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1\n"
    "Size:               4096 kB\n"
    "Rss:                 128 kB\n"
    "Private_Dirty:         0 kB\n"
    "Anonymous:             0 kB\n"
    "7f0000400000-7f0006b7c000 r-xp 00400000 08:01 1234                       "
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1\n"
    "Size:             105968 kB\n"
    "Rss:               35428 kB\n"
    "Private_Clean:       492 kB\n"
    "Private_Dirty:         0 kB\n"
    "Anonymous:             0 kB\n"
    "VmFlags: rd ex mr mw me sd\n"
    "7f0006b7c000-7f0006b80000 r-xp 06b7c000 08:01 1234                       "
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1\n"
    "Rss:                   4 kB\n"
    "Private_Dirty:         4 kB\n"
    "Anonymous:             4 kB\n"
    "7f0006b80000-7f0007396000 r--p 06b80000 08:01 1234                       "
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1\n"
    "Rss:                8292 kB\n"
    "Private_Dirty:      8292 kB\n"
    "Anonymous:          8292 kB\n"
    "7f0007396000-7f00073dc000 rw-p 07396000 08:01 1234                       "
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1\n"
    "Rss:                  64 kB\n"
    "Private_Dirty:        52 kB\n"
    "7f0008000000-7f0009049000 r-xp 00090000 08:01 99                         "
    "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so\n"
    "Rss:                1832 kB\n"
    "Private_Dirty:         0 kB\n"
    "7f000a000000-7f000a100000 rwxp 00000000 00:00 0 \n"
    "Rss:                 340 kB\n"
    "Private_Dirty:       340 kB\n"
    "7f000b000000-7f000b010000 r-xp 00000000 08:01 77                         "
    "/opt/tools/notlibLLVM.so\n"
    "Private_Dirty:         0 kB\n"
    "7f000c000000-7f000c010000 r-xp 00000000 08:01 78                         "
    "/home/a user/lib dir/libLLVM-17.so (deleted)\n"
    "Private_Dirty:         0 kB\n"
    "Anonymous:             0 kB\n";

TEST(StartupCode, OnlyCleanCodeOfTheNamedLibraryQualifies) {
  const std::vector<CodeRange> expected{
      {0x7f0000400000, 0x7f0006b7c000},
      {0x7f000c000000, 0x7f000c010000},
  };
  EXPECT_EQ(clean_code_ranges(kSmaps, "libLLVM"), expected);
  EXPECT_EQ(clean_code_ranges(kSmaps, "swrast_dri"),
            (std::vector<CodeRange>{{0x7f0008000000, 0x7f0009049000}}));
  EXPECT_TRUE(clean_code_ranges(kSmaps, "libwebkit2gtk").empty());
  EXPECT_TRUE(clean_code_ranges(kSmaps, "").empty());
}

TEST(StartupCode, MissingOrUnreadableCountsKeepTheMapping) {
  // A map cut off after a header, broken headers, an unreadable count: nothing qualifies.
  for (const char* smaps : {
           "7f0000400000-7f0000500000 r-xp 0 08:01 1 /lib/libLLVM.so.19",
           "7f0000400000-7f0000500000 r-xp 0 08:01 1 /lib/libLLVM.so.19\nRss: 4 kB\n",
           "zz-7f r-xp 0 08:01 1 /lib/libLLVM.so\nPrivate_Dirty: 0 kB\n",
           "7f0000500000-7f0000400000 r-xp 0 08:01 1 /lib/libLLVM.so\nPrivate_Dirty: 0 kB\n",
           "7f0000400000-7f0000500000 r-xp 0 08:01 1 /lib/libLLVM.so\nPrivate_Dirty: ?? kB\n",
       })
    EXPECT_TRUE(clean_code_ranges(smaps, "libLLVM").empty()) << smaps;
  EXPECT_EQ(clean_code_ranges("7f0000400000-7f0000500000 r-xp 0 08:01 1 /lib/libLLVM.so.19\n"
                              "Private_Dirty: 0 kB\n",
                              "libLLVM"),
            (std::vector<CodeRange>{{0x7f0000400000, 0x7f0000500000}}));
}

// Against this process: a file mapped executable twice, one copy patched in place (made
// writable, written, made executable again, as a text relocation or a debugger's breakpoint
// does). Only the clean copy is released; its pages come back from the file, and the patch
// stays.
TEST(StartupCode, ReleasesCleanCodeAndKeepsPatchedCode) {
  // In the test's working folder (the build folder), on disk: a file in memory (tmpfs) keeps
  // its pages dirty, and dirty pages do not qualify.
  char path[] = "libLLVM-startup-code-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 4;
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_EQ(write(fd, content.data(), size), static_cast<ssize_t>(size));
  // Written back, as a library file is: pages still waiting for the disk count as dirty.
  ASSERT_EQ(fsync(fd), 0);
  void* code = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  void* patched = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(code, MAP_FAILED);
  ASSERT_NE(patched, MAP_FAILED);
  ASSERT_EQ(mprotect(patched, size, PROT_READ | PROT_WRITE), 0);
  static_cast<char*>(patched)[0] = 'X';
  ASSERT_EQ(mprotect(patched, size, PROT_READ | PROT_EXEC), 0);
  ASSERT_EQ(std::memcmp(code, content.data(), size), 0);  // resident now

  EXPECT_EQ(release_startup_code(path), size);
  EXPECT_EQ(std::memcmp(code, content.data(), size), 0);
  EXPECT_EQ(static_cast<char*>(patched)[0], 'X');

  munmap(code, size);
  munmap(patched, size);
  unlink(path);
}

}  // namespace
}  // namespace corvantis::shell
