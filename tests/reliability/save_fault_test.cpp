// Save faults through corvantis-replay and the real file layer: the data folder removed while
// running, the folder's place taken by a file, and a full disk. The status must carry the exact
// save message, failed saves must undo only what widens capture, nothing saved may be lost, and
// the next good save must clear the error.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "activity/store.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"
#include "test_setting.h"

namespace save_fault_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace corvantis;

constexpr const char* kOwnerA = "6f1c1f0e-3b7a-4c55-9d0e-2a7b8c9d0e1f";
constexpr const char* kOwnerB = "0d5c8e2a-9f14-4b7e-a3c1-5e6f7a8b9c0d";

// The message as the user sees it: the system's description and the error number.
std::string save_message(int code) {
  return std::string("No se pudo guardar la actividad local: ") + std::strerror(code) +
         " (os error " + std::to_string(code) + ")";
}

class ReplayProcess {
 public:
  explicit ReplayProcess(const fs::path& store) {
    const std::string replay = test_support::required_setting("CORVANTIS_REPLAY");
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execl(replay.c_str(), replay.c_str(), store.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~ReplayProcess() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  json send(const json& line) {
    std::fputs((line.dump() + "\n").c_str(), to_);
    std::fflush(to_);
    std::string answer;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';)
      answer.push_back(static_cast<char>(c));
    return json::parse(answer);
  }
  json call(const std::string& name, const json& args = json::object()) {
    return send({{"call", name}, {"args", args}});
  }
  std::string status_error() {
    const json status = call("get_capture_status").at("ok");
    return status["error"].is_null() ? "" : status["error"].get<std::string>();
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

class SaveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "corvantis-faults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    fs::remove_all(root_);
  }

  // A bound owner who finished onboarding and allows "Word".
  std::string bind(ReplayProcess& replay, const char* owner, int generation,
                   std::string token = "") {
    if (token.empty()) token = replay.call("begin_capture_context").at("ok");
    EXPECT_EQ(
        replay.call("set_capture_owner",
                    {{"ownerId", owner}, {"generation", generation}, {"contextToken", token}}),
        json({{"ok", nullptr}}));
    EXPECT_EQ(replay.call("complete_onboarding", {{"ownerId", owner}}), json({{"ok", nullptr}}));
    EXPECT_EQ(replay.call("set_app_ignored",
                          {{"appName", "Word"}, {"ignored", false}, {"ownerId", owner}}),
              json({{"ok", 0}}));
    return token;
  }

  // Samples one document for 6 s of script time, then one sample of the next document, which
  // closes it (a change, so that sample saves).
  void session(ReplayProcess& replay, const std::string& title, const std::string& next) {
    for (int s = 0; s <= 6; s += 2) tick(replay, title);
    tick(replay, next);
  }
  json tick(ReplayProcess& replay, const std::string& title) {
    clock_ += 2;
    char now[32];
    const std::time_t t = clock_;
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return replay.send(
        {{"tick",
          {{"now", now}, {"window", {{"app_name", "Word"}, {"title", title}}}, {"idle", 1}}}});
  }

  activity::DiskData load(const fs::path& store) {
    platform::LinuxDurableFile files;
    platform::SystemClock clock;
    platform::SystemRandom random;
    auto loaded = activity::load_store_file(store, files, clock, random);
    EXPECT_TRUE(loaded.tracker) << loaded.error;
    if (!loaded.tracker) return {};
    return activity::DiskData{loaded.tracker->state().accounts};
  }

  fs::path root_;
  fs::path mount_point_;
  bool mounted_ = false;
  std::int64_t clock_ = 1'750'000'000;
};

TEST_F(SaveFaults, RemovedDataFolderIsRecreatedWithEverythingInMemory) {
  const fs::path folder = root_ / "data";
  const fs::path store = folder / activity::kStoreFileName;
  ReplayProcess replay(store);
  bind(replay, kOwnerA, 1);
  session(replay, "Demanda", "Contestación");
  ASSERT_EQ(load(store).accounts.at(kOwnerA).sessions.size(), 1u);

  fs::remove_all(folder);
  session(replay, "Contestación", "Recurso");

  EXPECT_EQ(replay.status_error(), "");
  const auto saved = load(store);
  ASSERT_EQ(saved.accounts.at(kOwnerA).sessions.size(), 2u);
  EXPECT_EQ(saved.accounts.at(kOwnerA).sessions[0].window_title, "Demanda");
  EXPECT_EQ(saved.accounts.at(kOwnerA).allowed_apps, std::set<std::string>{"Word"});
}

// While a file stands where the data folder should be, every save fails with the system's cause;
// each command keeps or undoes its change as its rule says, and the next good save writes all.
TEST_F(SaveFaults, BlockedStorePathKeepsNarrowingAndUndoesWidening) {
  const fs::path folder = root_ / "data";
  const fs::path store = folder / activity::kStoreFileName;
  ReplayProcess replay(store);
  const std::string token = bind(replay, kOwnerA, 1);
  session(replay, "Demanda", "Contestación");
  const json stored = replay.call("get_completed_sessions").at("ok");
  ASSERT_EQ(stored.size(), 1u);
  const std::string session_id = stored[0]["id"];
  // A second owner, fresh: onboarding not done, capture running.
  ASSERT_EQ(replay.call("set_capture_owner",
                        {{"ownerId", kOwnerB}, {"generation", 2}, {"contextToken", token}}),
            json({{"ok", nullptr}}));

  fs::rename(folder, root_ / "moved");
  std::ofstream(folder) << "not a folder";
  // The data folder exists but is no folder.
  const json failed = {{"err", save_message(ENOTDIR)}};

  struct Step {
    const char* what;
    std::string name;
    json args;
    std::string query;
    json expected;  // the query's answer after the failed save
  };
  const Step steps[] = {
      {"completing onboarding is undone",
       "complete_onboarding",
       {{"ownerId", kOwnerB}},
       "get_onboarding_completed",
       false},
      // The account goes back to its copy from before the call: not allowed, not even detected.
      {"allowing is undone",
       "set_app_ignored",
       {{"appName", "Excel"}, {"ignored", false}, {"ownerId", kOwnerB}},
       "get_detected_apps",
       json::array()},
      {"a pause is kept",
       "pause_sync",
       {{"ownerId", kOwnerB}},
       "get_capture_status",
       {{"paused", true},
        {"idle", false},
        {"pending", 0},
        {"onboarding_completed", false},
        {"error", save_message(ENOTDIR)}}},
      {"a resume is undone",
       "resume_sync",
       {{"ownerId", kOwnerB}},
       "get_capture_status",
       {{"paused", true},
        {"idle", false},
        {"pending", 0},
        {"onboarding_completed", false},
        {"error", save_message(ENOTDIR)}}},
      {"switching the owner is kept",
       "set_capture_owner",
       {{"ownerId", kOwnerA}, {"generation", 3}, {"contextToken", token}},
       "get_onboarding_completed",
       true},
      {"marking a session sent is kept",
       "mark_session_synced",
       {{"id", session_id}, {"ownerId", kOwnerA}},
       "can_sync_session",
       false},
      {"excluding is kept",
       "set_app_ignored",
       {{"appName", "Word"}, {"ignored", true}, {"ownerId", kOwnerA}},
       "get_ignored_apps",
       json::array({"Word"})},
      {"discarding is kept",
       "discard_all_unsynced",
       {{"ownerId", kOwnerA}},
       "get_completed_sessions",
       nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(replay.call(step.name, step.args), failed);
    const json query_args = {{"id", session_id}, {"ownerId", kOwnerA}};
    json answer = replay.call(step.query, query_args).at("ok");
    if (step.query == "get_completed_sessions") {
      // The sent session survives a discard; nothing else was recorded.
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0]["id"], session_id);
      EXPECT_EQ(answer[0]["synced"], true);
      continue;
    }
    EXPECT_EQ(answer, step.expected);
  }
  // The file of the last good save is untouched.
  EXPECT_EQ(load(root_ / "moved" / activity::kStoreFileName).accounts.at(kOwnerA).sessions.size(),
            1u);

  fs::remove(folder);
  fs::rename(root_ / "moved", folder);
  EXPECT_EQ(replay.call("pause_sync", {{"ownerId", kOwnerA}}), json({{"ok", nullptr}}));
  EXPECT_EQ(replay.status_error(), "");

  const auto saved = load(store);
  const auto& a = saved.accounts.at(kOwnerA);
  ASSERT_EQ(a.sessions.size(), 1u);
  EXPECT_TRUE(a.sessions[0].synced);
  EXPECT_TRUE(a.allowed_apps.empty());
  EXPECT_TRUE(a.paused);
  const auto& b = saved.accounts.at(kOwnerB);
  EXPECT_FALSE(b.onboarding_completed);
  EXPECT_TRUE(b.paused);
  EXPECT_TRUE(b.allowed_apps.empty());
}

// A real full disk: a 64 KiB tmpfs (needs the right to mount, as the test runner has as root).
TEST_F(SaveFaults, FullDiskKeepsTheLastGoodFileAndRecoversWhenSpaceIsFreed) {
  mount_point_ = root_ / "disk";
  fs::create_directories(mount_point_);
  if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << platform::os_error_text(errno);
  }
  mounted_ = true;
  const fs::path store = mount_point_ / "data" / activity::kStoreFileName;
  {
    std::ofstream filler(mount_point_ / "filler", std::ios::binary);
    filler << std::string(24 * 1024, 'x');
  }

  ReplayProcess replay(store);
  bind(replay, kOwnerA, 1);
  const std::string long_title(480, 'p');
  std::size_t last_good = 0;
  std::string error;
  for (int n = 0; n < 200 && error.empty(); ++n) {
    session(replay, long_title + std::to_string(n), long_title + std::to_string(n + 1));
    error = replay.status_error();
    if (error.empty()) last_good = replay.call("get_completed_sessions").at("ok").size();
  }
  ASSERT_EQ(error, save_message(ENOSPC));
  ASSERT_GT(last_good, 0u);
  // The store file still holds the last good save, and loads.
  EXPECT_GE(load(store).accounts.at(kOwnerA).sessions.size(), last_good);

  fs::remove(mount_point_ / "filler");
  tick(replay, "Recurso");
  EXPECT_EQ(replay.status_error(), "");
  const std::size_t in_memory = replay.call("get_completed_sessions").at("ok").size();
  EXPECT_EQ(load(store).accounts.at(kOwnerA).sessions.size(), in_memory);
}

}  // namespace save_fault_test
