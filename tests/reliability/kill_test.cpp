// Hard kills: the engine is killed with SIGKILL at random instants, many inside a save, and the
// store must load after every kill and hold everything the engine had reported as saved.
// CORVANTIS_KILLS sets the number of kills (50 by default).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "activity/archive.h"
#include "activity/store.h"
#include "activity/store_format.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace kill_test {

namespace fs = std::filesystem;
using namespace corvantis;

constexpr const char* kOwner = "6f1c1f0e-3b7a-4c55-9d0e-2a7b8c9d0e1f";
constexpr std::int64_t kSecond = 1'000'000'000;

struct Expected {
  std::set<std::string> saved;   // closed sessions reported as written
  std::set<std::string> synced;  // sessions reported as marked sent
};

struct Tick {
  std::int64_t now = 0;
  std::string active;  // "-" for none
  std::int64_t started = 0;
};

// Reads the driver's report; only whole lines count, the last one may have been cut by the kill.
bool read_report(const fs::path& path, Expected& expected, std::optional<Tick>& last_tick,
                 std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::istringstream line(text.substr(start, end - start));
    std::string kind;
    line >> kind;
    if (kind == "saved") {
      for (std::string id; line >> id;) expected.saved.insert(id);
    } else if (kind == "synced") {
      std::string id;
      line >> id;
      expected.synced.insert(id);
    } else if (kind == "tick") {
      Tick t;
      line >> t.now >> t.active >> t.started;
      last_tick = t;
    } else if (kind != "ready") {
      problem = "driver: " + text.substr(start, end - start);
      return false;
    }
  }
  return true;
}

std::int64_t ns(activity::UtcTime t) {
  return static_cast<std::int64_t>(t.time_since_epoch().count());
}

// Every session of `owner` in the store and in its yearly archives, by id. A session may be in
// the store and in an archive (a kill between the two writes); within one file, never twice.
std::map<std::string, activity::FocusSession> kept_sessions(const fs::path& store,
                                                            activity::ActivityTracker& loaded,
                                                            std::string& problem) {
  std::map<std::string, activity::FocusSession> out;
  const auto take = [&](const activity::Account& account, const std::string& where) {
    std::set<std::string> here;
    for (const auto& s : account.sessions) {
      if (!here.insert(s.id).second) problem = s.id + " twice in " + where;
      out.insert_or_assign(s.id, s);
    }
  };
  const auto& accounts = loaded.state().accounts;
  if (const auto it = accounts.find(kOwner); it != accounts.end()) take(it->second, "the store");
  // A run killed before its first save leaves no folder at all.
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(store.parent_path(), missing)) {
    const std::string name = entry.path().filename().string();
    if (name.find("-archive-") == std::string::npos || entry.path().extension() != ".json") {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = activity::parse_disk_data(bytes);
    if (!parsed.data) {
      problem = name + " does not load: " + parsed.error;
      continue;
    }
    if (const auto it = parsed.data->accounts.find(kOwner); it != parsed.data->accounts.end()) {
      take(it->second, name);
    }
  }
  return out;
}

class HardKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvantis-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts the driver with its output in `report`, waits `delay`, kills it.
  void run_and_kill(const fs::path& store, std::int64_t start_seconds, const fs::path& report,
                    std::chrono::microseconds delay) {
    // The driver is built beside this test program.
    const std::string driver =
        (fs::read_symlink("/proc/self/exe").parent_path() / "corvantis-kill-driver").string();
    const std::string start = std::to_string(start_seconds);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, STDOUT_FILENO);
      ::execl(driver.c_str(), driver.c_str(), store.c_str(), start.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A driver that stopped on its own (load error, failed save) has said why in its report.
    killed_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  fs::path root_;
  bool killed_ = false;
};

TEST_F(HardKill, StoreLoadsAndKeepsEverythingReportedSaved) {
  const char* env = std::getenv("CORVANTIS_KILLS");
  const int kills = env ? std::atoi(env) : 50;
  ASSERT_GT(kills, 0);
  // A fresh store every so many kills keeps the file from growing without bound in long runs.
  constexpr int kKillsPerStore = 200;

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(2'000, 250'000);
  platform::LinuxDurableFile files;
  platform::SystemClock clock;
  platform::SystemRandom random;

  Expected expected;
  fs::path store;
  int inside_save = 0, early = 0;
  std::size_t checked = 0, largest = 0;
  for (int k = 0; k < kills; ++k) {
    if (k % kKillsPerStore == 0) {
      store = root_ / ("store-" + std::to_string(k / kKillsPerStore)) / activity::kStoreFileName;
      expected = {};
    }
    const fs::path report = root_ / "report.txt";
    // A day of script time per run, so no run's sessions overlap an earlier one's.
    const std::int64_t start = 1'750'000'000 + std::int64_t{k} * 86'400;
    const auto began = fs::file_time_type::clock::now();
    ASSERT_NO_FATAL_FAILURE(
        run_and_kill(store, start, report, std::chrono::microseconds(delay_us(rng))));

    std::optional<Tick> last_tick;
    std::string problem;
    ASSERT_TRUE(read_report(report, expected, last_tick, problem))
        << "kill " << k << ": " << problem;
    ASSERT_TRUE(killed_) << "kill " << k << ": the driver ended before it was killed";
    if (!last_tick) ++early;
    // A temporary file written by this run and never renamed: the kill landed inside a save.
    std::error_code ec;
    const auto tmp_time = fs::last_write_time(fs::path(store).replace_extension("tmp"), ec);
    if (!ec && tmp_time >= began) ++inside_save;

    auto loaded = activity::load_store_file(store, files, clock, random);
    ASSERT_TRUE(loaded.tracker) << "kill " << k << ": the store does not load: " << loaded.error;
    if (fs::exists(store)) largest = std::max<std::size_t>(largest, fs::file_size(store));

    // Sessions sent more than 35 days (of script time) before a run move into the archives.
    std::string kept_problem;
    const auto kept = kept_sessions(store, *loaded.tracker, kept_problem);
    ASSERT_EQ(kept_problem, "") << "kill " << k;
    std::map<std::string, const activity::FocusSession*> in_file;
    for (const auto& [id, s] : kept) in_file[id] = &s;
    for (const auto& id : expected.saved) {
      ASSERT_TRUE(in_file.contains(id)) << "kill " << k << ": saved session " << id << " lost";
    }
    for (const auto& id : expected.synced) {
      ASSERT_TRUE(in_file.contains(id) && in_file[id]->synced)
          << "kill " << k << ": session " << id << " lost its sent mark";
    }
    checked += expected.saved.size();

    // The session in progress loses at most one save interval (10 s of script time) once a save
    // has written it. A younger one is written only from 5 s on, and a command's save (here the
    // sent marks) restarts the interval, so before its first copy it can lose up to 5 s + 10 s.
    if (last_tick && last_tick->active != "-") {
      const auto it = in_file.find(last_tick->active);
      if (it != in_file.end()) {
        EXPECT_LE(last_tick->now - ns(it->second->ended_at), 10 * kSecond)
            << "kill " << k << ": the session in progress lost more than one save interval";
      } else {
        EXPECT_LT(last_tick->now - last_tick->started, 15 * kSecond)
            << "kill " << k << ": a session in progress long enough to keep was never written";
      }
      if (it != in_file.end()) expected.saved.insert(last_tick->active);
    }
  }
  std::cout << "hard kills: " << kills << " kills, " << inside_save
            << " left a half-written temporary file, " << early
            << " before the first sample; every reload loaded; " << checked
            << " checks of saved sessions, none lost; largest store " << largest << " bytes\n";
}

// Kills while old sent sessions move into their archives at start-up: after every kill each
// session is in the store or in its archive (or both, counted once), never in neither.
TEST_F(HardKill, ArchiveMoveKeepsEverySession) {
  const char* env = std::getenv("CORVANTIS_KILLS");
  const int kills = env ? std::max(1, std::atoi(env) / 2) : 25;
  // Two years of sent sessions (and a few unsent), all more than 35 days before the run.
  activity::DiskData pristine;
  activity::Account& account = pristine.accounts[kOwner];
  const activity::UtcTime first{std::chrono::seconds(1'730'000'000)};  // 2024-10-27
  for (int i = 0; i < 6000; ++i) {
    const activity::UtcTime start = first + std::chrono::minutes(30 * i);
    account.sessions.push_back(
        {"old-" + std::to_string(i), kOwner, "Word", "Expediente " + std::to_string(i % 97), start,
         start + std::chrono::minutes(10), activity::work_date_for(start), i % 50 != 0});
  }
  account.allowed_apps = {"Word"};
  account.detected_apps = {"Word"};
  account.onboarding_completed = true;
  const std::string pristine_bytes = activity::serialize_disk_data(pristine);
  const std::int64_t start_seconds = 1'750'000'000;  // 2025-06-15

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(5'000, 600'000);
  platform::LinuxDurableFile files;
  platform::SystemClock clock;
  platform::SystemRandom random;
  const fs::path store = root_ / "archiving" / activity::kStoreFileName;
  int moved = 0;
  for (int k = 0; k < kills; ++k) {
    // Every other run starts from the whole history again; the others finish what a kill left.
    if (k % 2 == 0) {
      fs::remove_all(store.parent_path());
      fs::create_directories(store.parent_path());
      std::ofstream(store, std::ios::binary) << pristine_bytes;
    }
    ASSERT_NO_FATAL_FAILURE(run_and_kill(store, start_seconds, root_ / "archive-report.txt",
                                         std::chrono::microseconds(delay_us(rng))));
    auto loaded = activity::load_store_file(store, files, clock, random);
    ASSERT_TRUE(loaded.tracker) << "kill " << k << ": the store does not load: " << loaded.error;
    std::string problem;
    const auto kept = kept_sessions(store, *loaded.tracker, problem);
    ASSERT_EQ(problem, "") << "kill " << k;
    std::set<std::string> live;
    for (const auto& s : loaded.tracker->state().accounts[kOwner].sessions) live.insert(s.id);
    for (const auto& s : account.sessions) {
      const auto it = kept.find(s.id);
      ASSERT_NE(it, kept.end()) << "kill " << k << ": " << s.id << " lost";
      // The driver marks unsent sessions as sent; nothing else changes.
      activity::FocusSession found = it->second;
      ASSERT_TRUE(found.synced || !s.synced) << "kill " << k << ": " << s.id << " lost its mark";
      found.synced = s.synced;
      ASSERT_EQ(found, s) << "kill " << k << ": " << s.id << " changed";
      if (!it->second.synced) {
        ASSERT_TRUE(live.contains(s.id)) << "kill " << k << ": unsent " << s.id << " moved";
      }
    }
    if (live.size() < account.sessions.size()) ++moved;
  }
  std::cout << "archive moves: " << kills << " kills, " << moved
            << " after sessions had left the store; nothing lost or changed\n";
}

}  // namespace kill_test
