#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "activity/commands.h"
#include "activity/store.h"
#include "platform/linux/data_folder.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace corvantis::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LinuxDurableFile, WritesReadsAndReplaces) {
  TempDir dir;
  LinuxDurableFile files;
  const fs::path target = dir.path / "a" / "b" / "store.json";
  EXPECT_EQ(files.read_all(target).status, activity::FileRead::Status::not_found);
  ASSERT_FALSE(files.create_directories(target.parent_path()));
  ASSERT_FALSE(files.create_directories(target.parent_path())) << "an existing folder is fine";
  using Status = activity::ReplaceResult::Status;
  ASSERT_EQ(files.write_replace(dir.path / "a" / "b" / "store.tmp", target, "first").status,
            Status::replaced);
  ASSERT_EQ(
      files.write_replace(dir.path / "a" / "b" / "store.tmp", target, std::string(100000, 'x'))
          .status,
      Status::replaced);
  const auto read = files.read_all(target);
  ASSERT_EQ(read.status, activity::FileRead::Status::ok);
  EXPECT_EQ(read.data, std::string(100000, 'x'));
  EXPECT_FALSE(fs::exists(dir.path / "a" / "b" / "store.tmp"));
}

TEST(LinuxDurableFile, ReportsOsErrorsWithTheirCode) {
  TempDir dir;
  LinuxDurableFile files;
  std::ofstream(dir.path / "plain") << "x";
  const auto err = files.create_directories(dir.path / "plain" / "sub");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("(os error 20)"), std::string::npos) << *err;

  const auto dir_read = files.read_all(dir.path);
  EXPECT_EQ(dir_read.status, activity::FileRead::Status::error);
  EXPECT_NE(dir_read.data.find("(os error 21)"), std::string::npos) << dir_read.data;

  const auto write =
      files.write_replace(dir.path / "missing" / "t.tmp", dir.path / "missing" / "t", "x");
  ASSERT_EQ(write.status, activity::ReplaceResult::Status::failed);
  EXPECT_EQ(write.cause, os_error_text(ENOENT));
}

// The whole store on a real file system: the folder removed while running is recreated, and a
// file standing where the folder should be fails the save without losing the in-memory data.
TEST(LinuxDurableFile, StoreSurvivesItsFolderBeingRemoved) {
  TempDir dir;
  LinuxDurableFile files;
  SystemClock clock;
  SystemRandom random;
  const fs::path folder = dir.path / "com.arvelmont.corvantis-desktop";
  auto loaded = activity::load_store(folder, files, clock, random);
  ASSERT_TRUE(loaded.tracker) << loaded.error;
  auto& tracker = *loaded.tracker;

  ASSERT_TRUE(activity::dispatch_command(tracker, "begin_capture_context", {}).ok);
  EXPECT_EQ(read_file(folder / "activity-v2.json"), R"({"accounts":{}})");

  fs::remove_all(folder);
  ASSERT_TRUE(activity::dispatch_command(tracker, "begin_capture_context", {}).ok);
  EXPECT_EQ(read_file(folder / "activity-v2.json"), R"({"accounts":{}})");

  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  const auto failed = activity::dispatch_command(tracker, "begin_capture_context", {});
  ASSERT_FALSE(failed.ok);
  const std::string text = failed.value.get<std::string>();
  EXPECT_EQ(text.rfind("No se pudo guardar la actividad local: ", 0), 0u) << text;
  EXPECT_NE(text.find("(os error 20)"), std::string::npos) << text;
  EXPECT_EQ(read_file(folder), "not a folder");
}

TEST(System, RandomAndClock) {
  SystemRandom random;
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::array<std::uint8_t, 16> b{};
    random.fill(b);
    seen.insert(std::string(b.begin(), b.end()));
  }
  EXPECT_EQ(seen.size(), 4u);
  SystemClock clock;
  const auto a = clock.now();
  EXPECT_GT(a.time_since_epoch().count(), 0);

  // The monotonic reading (CLOCK_BOOTTIME) is there and moves with time.
  const auto m1 = clock.monotonic();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto m2 = clock.monotonic();
  ASSERT_TRUE(m1 && m2);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(*m2 - *m1).count(), 20);
}

TEST(DataFolder, FollowsXdgDataHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = old_home ? old_home : "";

  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(application_data_folder().path, fs::path("/x/data/com.arvelmont.corvantis-desktop"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(application_data_folder().path,
            fs::path("/home/ana/.local/share/com.arvelmont.corvantis-desktop"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(application_data_folder().path,
            fs::path("/home/ana/.local/share/com.arvelmont.corvantis-desktop"));

  old_xdg ? (void)::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1)
          : (void)::unsetenv("XDG_DATA_HOME");
  old_home ? (void)::setenv("HOME", saved_home.c_str(), 1) : (void)::unsetenv("HOME");
}

}  // namespace
}  // namespace corvantis::platform
