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

#include "activity/store.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace {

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
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, STDOUT_FILENO);
      const std::string start = std::to_string(start_seconds);
      ::execl(CORVANTIS_KILL_DRIVER, CORVANTIS_KILL_DRIVER, store.c_str(), start.c_str(),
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

    std::map<std::string, const activity::FocusSession*> in_file;
    const auto& accounts = loaded.tracker->state().accounts;
    if (const auto it = accounts.find(kOwner); it != accounts.end()) {
      for (const auto& s : it->second.sessions) in_file[s.id] = &s;
    }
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

}  // namespace
