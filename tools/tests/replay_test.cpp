// Drives the real corvantis-replay binary line by line (it answers each line at once, so a test
// can read the context token and use it in the next call).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "test_setting.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ReplayProcess {
 public:
  explicit ReplayProcess(const fs::path& store) {
    const std::string replay = corvantis::test_support::required_setting("CORVANTIS_REPLAY");
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(replay.c_str(), replay.c_str(), store.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~ReplayProcess() { finish(); }

  // Sends one line and returns the one line answered (without its newline).
  std::string send(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
    return read_line();
  }
  std::string read_line() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }
  json send_json(const json& line) { return json::parse(send(line.dump())); }

  int finish() {
    if (pid_ <= 0) return status_;
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "corvantis-replay-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

json tick(const char* now, const char* app) {
  json window = app ? json{{"app_name", app}, {"title", "Contrato"}} : json(nullptr);
  return {{"tick", {{"now", now}, {"window", window}, {"idle", 1.5}}}};
}

TEST_F(Replay, RecordsASessionAndReportsFailures) {
  const fs::path store = dir / "data" / "activity-v2.json";
  const std::string owner = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
  {
    ReplayProcess p(store);
    const json token = p.send_json({{"call", "begin_capture_context"}})["ok"];
    ASSERT_TRUE(token.is_string());
    EXPECT_EQ(
        p.send_json({{"call", "set_capture_owner"},
                     {"args", {{"ownerId", owner}, {"generation", 1}, {"contextToken", token}}}}),
        json({{"ok", nullptr}}));
    p.send_json({{"call", "complete_onboarding"}, {"args", {{"ownerId", owner}}}});
    p.send_json({{"call", "set_app_ignored"},
                 {"args", {{"appName", "Word"}, {"ignored", false}, {"ownerId", owner}}}});

    EXPECT_EQ(p.send_json(tick("2024-05-01T10:00:00Z", "Word")), json({{"changed", true}}));
    EXPECT_EQ(p.send_json(tick("2024-05-01T10:00:02Z", "Word")), json({{"changed", false}}));
    EXPECT_EQ(p.send_json(tick("2024-05-01T10:00:04Z", "Word")), json({{"changed", false}}));
    EXPECT_EQ(p.send_json(tick("2024-05-01T10:00:06Z", "Word")), json({{"changed", false}}));
    EXPECT_EQ(p.send_json(tick("2024-05-01T10:00:08Z", "corvantis")), json({{"changed", true}}));

    EXPECT_EQ(p.send("not json").rfind(R"({"err":)", 0), 0u);
    EXPECT_EQ(p.send(R"({"tick":{"now":"yesterday"}})").rfind(R"({"err":)", 0), 0u);
    EXPECT_EQ(
        p.send(R"({"call":"get_capture_status","args":{"x":1}})"),
        R"({"ok":{"paused":false,"idle":false,"pending":1,"onboarding_completed":true,"error":null}})");

    const json sessions = p.send_json({{"call", "get_completed_sessions"}})["ok"];
    ASSERT_EQ(sessions.size(), 1u);
    json session = sessions[0];
    EXPECT_EQ(session["id"].get<std::string>().size(), 36u);
    session.erase("id");
    EXPECT_EQ(session, json({{"owner_id", owner},
                             {"app_name", "Word"},
                             {"window_title", "Contrato"},
                             {"started_at", "2024-05-01T10:00:00Z"},
                             {"ended_at", "2024-05-01T10:00:06Z"},
                             {"work_date", "2024-05-01"},
                             {"synced", false}}));

    EXPECT_EQ(p.send(R"({"fail_saves":true})"), R"({"ok":null})");
    const std::string failed =
        p.send_json({{"call", "resume_sync"}, {"args", {{"ownerId", owner}}}})["err"];
    EXPECT_EQ(failed.rfind("No se pudo guardar la actividad local: ", 0), 0u) << failed;
    const json status = p.send_json({{"call", "get_capture_status"}})["ok"];
    EXPECT_EQ(status["paused"], true);
    EXPECT_EQ(status["error"], failed);
    EXPECT_EQ(p.send(R"({"fail_saves":false})"), R"({"ok":null})");
    EXPECT_EQ(p.send(R"({"call":"Pause_sync","args":{}})"),
              R"({"err":"Command Pause_sync not found"})");
    EXPECT_EQ(p.finish(), 0);
  }

  // A new run loads what the last successful save wrote.
  ReplayProcess again(store);
  const json token = again.send_json({{"call", "begin_capture_context"}})["ok"];
  again.send_json({{"call", "set_capture_owner"},
                   {"args", {{"ownerId", owner}, {"generation", 0}, {"contextToken", token}}}});
  const json sessions = again.send_json({{"call", "get_completed_sessions"}})["ok"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["ended_at"], "2024-05-01T10:00:06Z");
  EXPECT_EQ(again.finish(), 0);
}

TEST_F(Replay, InvalidStoreIsReportedAndLeftAlone) {
  const fs::path store = dir / "activity-v2.json";
  std::ofstream(store) << R"({"accounts":{"a":{"sessions":[]}}})";
  ReplayProcess p(store);
  EXPECT_EQ(p.read_line(), R"({"load_error":"missing field `allowed_apps` at accounts.a"})");
  EXPECT_EQ(p.finish(), 1);
  std::ifstream in(store);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            R"({"accounts":{"a":{"sessions":[]}}})");
}

// RFC 3339 text of the machine's time `offset_seconds` from now, in whole seconds: the tool loads
// a store as start-up does, keeping away periods of the last 14 days only.
std::string utc_from_now(long offset_seconds) {
  const std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

json idle_tick(const std::string& now, double idle, std::optional<double> monotonic = {}) {
  json tick = {
      {"now", now}, {"window", {{"app_name", "Word"}, {"title", "Contrato"}}}, {"idle", idle}};
  if (monotonic) tick["monotonic"] = *monotonic;
  return {{"tick", tick}};
}

// Away time through the tool: the user leaves Word, comes back 42 minutes later, and the period
// is listed, survives a restart and is dismissed.
TEST_F(Replay, AwayPeriodIsRecordedListedAndDismissed) {
  const fs::path store = dir / "activity-v2.json";
  const std::string owner = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
  // Every instant is read from the clock once, here: two readings a second apart would move the
  // expected end by that second.
  const std::string left = utc_from_now(-3 * 3600), back = utc_from_now(-3 * 3600 + 42 * 60 + 9),
                    seen_back = utc_from_now(-3 * 3600 + 42 * 60 + 10);
  std::string id;
  {
    ReplayProcess p(store);
    const json token = p.send_json({{"call", "begin_capture_context"}})["ok"];
    p.send_json({{"call", "set_capture_owner"},
                 {"args", {{"ownerId", owner}, {"generation", 1}, {"contextToken", token}}}});
    p.send_json({{"call", "complete_onboarding"}, {"args", {{"ownerId", owner}}}});
    p.send_json(idle_tick(left, 0));
    // Sampling stops (sleep) while the user is away; the first sample after it sees the input.
    EXPECT_EQ(p.send_json(idle_tick(seen_back, 1)), json({{"changed", true}}));
    const json periods = p.send_json({{"call", "get_away_periods"}})["ok"];
    ASSERT_EQ(periods.size(), 1u);
    id = periods[0]["id"];
    EXPECT_EQ(periods[0], json({{"id", id},
                                {"owner_id", owner},
                                {"started_at", left},
                                {"ended_at", back},
                                {"work_date", periods[0]["work_date"]}}));
    EXPECT_EQ(p.finish(), 0);
  }
  ReplayProcess again(store);
  const json token = again.send_json({{"call", "begin_capture_context"}})["ok"];
  again.send_json({{"call", "set_capture_owner"},
                   {"args", {{"ownerId", owner}, {"generation", 1}, {"contextToken", token}}}});
  EXPECT_EQ(again.send_json(
                {{"call", "dismiss_away_period"}, {"args", {{"id", id}, {"ownerId", owner}}}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(again.send_json(
                {{"call", "dismiss_away_period"}, {"args", {{"id", id}, {"ownerId", owner}}}}),
            json({{"err", "No existe ese periodo de ausencia."}}));
  EXPECT_EQ(again.send_json({{"call", "get_away_periods"}}), json({{"ok", json::array()}}));
  EXPECT_EQ(again.finish(), 0);
}

// The tick's optional monotonic reading tells sleep from a step of the wall clock: the same two
// hours between ticks are time away when it moved two hours too, none when it moved 2 s.
TEST_F(Replay, MonotonicReadingTellsSleepFromAClockStep) {
  const std::string owner = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
  for (const double asleep : {7200.0, 2.0}) {
    const fs::path store = dir / (std::to_string(static_cast<int>(asleep)) + ".json");
    ReplayProcess p(store);
    const json token = p.send_json({{"call", "begin_capture_context"}})["ok"];
    p.send_json({{"call", "set_capture_owner"},
                 {"args", {{"ownerId", owner}, {"generation", 1}, {"contextToken", token}}}});
    p.send_json({{"call", "complete_onboarding"}, {"args", {{"ownerId", owner}}}});
    p.send_json(idle_tick(utc_from_now(-4 * 3600), 1, 500.0));
    p.send_json(idle_tick(utc_from_now(-2 * 3600), 1, 500.0 + asleep));
    const json periods = p.send_json({{"call", "get_away_periods"}})["ok"];
    EXPECT_EQ(periods.size(), asleep > 10 ? 1u : 0u) << asleep;
    EXPECT_EQ(p.send(R"({"tick":{"now":"2024-05-01T10:00:00Z","idle":1,"monotonic":"x"}})"),
              R"({"err":"`tick.monotonic` must be a number of seconds (0 or more) or null"})");
    EXPECT_EQ(p.finish(), 0);
  }
}

}  // namespace
