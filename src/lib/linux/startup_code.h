// Code that a process runs once, at start-up, and never again: Mesa's driver brings libLLVM
// into the web process (WebKit needs an EGL display even when it paints with the CPU), and
// loading it runs LLVM's start-up, which touches tens of MiB of its code. The program never
// draws with GL, so Mesa never compiles with LLVM afterwards; the pages stay resident anyway.
//
// Those pages are clean copies of the library file: handing them back (madvise MADV_DONTNEED)
// loses nothing, and a page that is needed again is read back from the file. Only mappings that
// are executable, not writable, and hold no page of their own (no private dirty page, nothing
// anonymous) qualify: dropping a modified page of a private mapping would lose the change.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvantis::shell {

// The library whose start-up code the web process hands back, by the start of its file name.
inline constexpr std::string_view kStartupOnlyLibrary = "libLLVM";

struct CodeRange {
  std::uintptr_t begin;
  std::uintptr_t end;
  bool operator==(const CodeRange&) const = default;
};

// From the text of /proc/self/smaps: the executable, read-only mappings of a file whose name
// starts with `library` that the map shows holding no page of their own (a mapping whose
// counts are missing or unreadable does not qualify).
std::vector<CodeRange> clean_code_ranges(std::string_view smaps, std::string_view library);

// Hands this process's clean code pages of `library` back to the kernel; returns the bytes of
// address space released (0 when the library is not loaded or /proc cannot be read).
std::uintptr_t release_startup_code(std::string_view library = kStartupOnlyLibrary);

}  // namespace corvantis::shell
