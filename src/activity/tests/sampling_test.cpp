#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "activity/sampling.h"
#include "fakes.h"

namespace corvantis::activity {
namespace sampling_test {

using namespace std::chrono;
using fakes::at;
using fakes::Engine;
using fakes::kOwner;

const UtcTime kT0 = at("2024-05-01T15:00:00Z");

struct Sample {
  double at_seconds;
  std::optional<ForegroundWindow> window;
  std::optional<double> idle = 0.0;
};

ForegroundWindow win(const char* app, const char* title = "Doc") {
  return {app, title};
}

// Runs the samples as the sampling thread would; returns the `changed` of each.
std::vector<bool> run(Engine& e, const std::vector<Sample>& samples, UtcTime base = kT0) {
  std::vector<bool> changed;
  for (const auto& s : samples) {
    const UtcTime now = base + duration_cast<nanoseconds>(duration<double>(s.at_seconds));
    e.clock.t = now;
    changed.push_back(run_sample(*e.tracker, s.window, now, s.idle));
  }
  return changed;
}

seconds length(const FocusSession& s) {
  return duration_cast<seconds>(s.ended_at - s.started_at);
}

TEST(Sampling, DoesNothingWithoutAnOwner) {
  Engine e;
  e.begin();
  const int writes = e.files.writes;
  EXPECT_EQ(run(e, {{0, win("Word")}, {2, win("Excel")}}), (std::vector<bool>{false, false}));
  EXPECT_TRUE(e.ok("get_focus_sessions").empty());
  EXPECT_TRUE(e.state().accounts.empty());
  EXPECT_EQ(e.files.writes, writes);
}

TEST(Sampling, SessionRules) {
  const auto word = win("Word");
  const struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<bool> changed;
    std::vector<int> stored_lengths;  // seconds, oldest first
    bool active_after;
  } cases[] = {
      {"four samples are kept",
       {{0, word}, {2, word}, {4, word}, {6, word}, {8, win("Excel")}},
       {true, false, false, false, true},
       {6},
       true},
      {"three samples are dropped",
       {{0, word}, {2, word}, {4, word}, {6, win("Excel")}},
       {true, false, false, true},
       {},
       true},
      {"retitled document starts a new session",
       {{0, word},
        {2, word},
        {4, word},
        {6, word},
        {8, win("Word", "Doc (2)")},
        {10, win("Word", "Doc (2)")}},
       {true, false, false, false, true, false},
       {6},
       true},
      {"own window ends the session and starts none",
       {{0, word}, {6, word}, {8, win("Corvantis-Desktop")}, {10, win("CORVANTIS")}},
       {true, false, true, false},
       {6},
       false},
      {"no window ends the session",
       {{0, word}, {6, word}, {8, std::nullopt}},
       {true, false, true},
       {6},
       false},
      {"no idle measure counts as idle",
       {{0, word}, {6, word}, {8, word, std::nullopt}},
       {true, false, true},
       {6},
       false},
      {"a gap ends the session at its last sample",
       {{0, word}, {6, word}, {3606, word}, {3616, word}},
       {true, false, true, false},
       {6},
       true},
      {"eleven seconds is a gap, ten is not",
       {{0, word}, {10, word}, {20, word}, {31, word}},
       {true, false, false, true},
       {20},
       true},
      {"clock set back ends the session",
       {{0, word}, {8, word}, {5, word}},
       {true, false, true},
       {8},
       true},
      {"application not allowed is detected but not recorded",
       {{0, win("Notas")}, {2, win("Notas")}, {8, win("Notas")}},
       {true, false, false},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.bind(kOwner, {"Word", "Excel"});
    EXPECT_EQ(run(e, c.samples), c.changed);
    std::vector<int> lengths;
    for (const auto& s : e.account().sessions)
      lengths.push_back(static_cast<int>(length(s).count()));
    EXPECT_EQ(lengths, c.stored_lengths);
    EXPECT_EQ(e.state().active_session.has_value(), c.active_after);
  }
}

TEST(Sampling, IdleStatusAndCutPoint) {
  // Last input at 10 s; the user counts as idle from 130 s on.
  Engine e;
  e.bind();
  std::vector<Sample> samples;
  for (int t = 0; t <= 134; t += 2) {
    samples.push_back({static_cast<double>(t), win("Word"), t < 10 ? 0.0 : t - 10.0 + 0.9});
  }
  const auto changed = run(e, samples);
  EXPECT_TRUE(changed[65]) << "the sample at 130 s ends the session";
  ASSERT_EQ(e.account().sessions.size(), 1u);
  EXPECT_EQ(e.account().sessions[0].ended_at, kT0 + 10s);
  EXPECT_FALSE(e.state().active_session);
  EXPECT_TRUE(e.ok("get_capture_status")["idle"].get<bool>());
  EXPECT_EQ(run(e, {{136, win("Word"), 0.5}}), std::vector<bool>{true});
  EXPECT_EQ(e.state().active_session->started_at, kT0 + 136s);
  EXPECT_FALSE(e.ok("get_capture_status")["idle"].get<bool>());

  Engine f;
  f.bind();
  run(f, {{0, win("Word")}, {8, win("Word")}, {10, win("Word"), 125}});
  EXPECT_TRUE(f.account().sessions.empty()) << "cut back to 0 s, then dropped";

  for (double weird : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1e300, -5.0}) {
    Engine g;
    g.bind();
    run(g, {{0, win("Word")}, {8, win("Word")}, {10, win("Word"), weird}});
    EXPECT_TRUE(g.state().user_idle == (weird != -5.0)) << weird;
  }
}

TEST(Sampling, WorkDateChangesAtMidnightUtcMinusFive) {
  Engine e;
  e.bind();
  run(e, {{0, win("Word")}, {4, win("Word")}, {8, win("Word")}, {10, win("Word")}},
      at("2024-05-02T04:59:51Z"));
  ASSERT_EQ(e.account().sessions.size(), 1u);
  EXPECT_EQ(e.account().sessions[0].work_date, "2024-05-01");
  EXPECT_EQ(e.account().sessions[0].ended_at, at("2024-05-02T04:59:59Z"));
  ASSERT_TRUE(e.state().active_session);
  EXPECT_EQ(e.state().active_session->work_date, "2024-05-02");
}

TEST(Sampling, PausedAndBeforeOnboarding) {
  Engine e;
  e.begin();
  ASSERT_TRUE(e.set_owner(kOwner).ok);
  EXPECT_EQ(run(e, {{0, win("Word")}, {2, win("Word")}, {8, win("Word")}}),
            (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(e.state().active_session);
  EXPECT_EQ(e.ok("get_ignored_apps"), nlohmann::json::array({"Word"}));

  Engine p;
  p.bind();
  p.ok("pause_sync", {{"ownerId", kOwner}});
  EXPECT_EQ(run(p, {{0, win("Word")}, {2, win("Nuevo")}, {8, win("Nuevo")}}),
            (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(p.state().active_session);
  EXPECT_FALSE(p.account().detected_apps.contains("Nuevo"));
}

TEST(Sampling, SavesOnChangeAndEveryTenSecondsOfASession) {
  Engine e;
  e.bind();
  const int base = e.files.writes;
  std::vector<Sample> samples;
  for (int t = 0; t <= 20; t += 2) samples.push_back({static_cast<double>(t), win("Word")});
  run(e, samples);
  // Start at 0 (change), then 10 and 20 s after the previous save.
  EXPECT_EQ(e.files.writes - base, 3);
  const auto stored = e.saved_data().accounts.at(kOwner).sessions;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ended_at, kT0 + 20s);
  EXPECT_FALSE(stored[0].synced);
}

TEST(Sampling, LongOrInvalidTitlesAreStoredSafely) {
  Engine e;
  e.bind(kOwner, {"Word", "Bad\xEF\xBF\xBD"});
  std::string title;
  for (int i = 0; i < 600; ++i) title += "é";
  run(e, {{0, ForegroundWindow{"Word", title}},
          {2, ForegroundWindow{"Word", title}},
          {6, ForegroundWindow{"Word", title}}});
  ASSERT_TRUE(e.state().active_session);
  EXPECT_EQ(e.state().active_session->window_title.size(), 1000u);  // 500 two-byte characters
  EXPECT_EQ(length(*e.state().active_session), 6s) << "a long title still extends its session";

  run(e, {{8, ForegroundWindow{"Bad\xFF", "t\xC3"}}});
  ASSERT_TRUE(e.state().active_session);
  EXPECT_EQ(e.state().active_session->app_name, "Bad\xEF\xBF\xBD");
  EXPECT_EQ(e.state().active_session->window_title, "t\xEF\xBF\xBD");
  EXPECT_TRUE(e.ok("get_capture_status")["error"].is_null());
}

TEST(Sampling, TicksAtTheEdgesOfTheCalendar) {
  Engine e;
  e.bind();
  run(e, {{0, win("Word")}, {6, win("Word")}}, at("0001-01-01T04:00:00Z"));
  ASSERT_TRUE(e.state().active_session);
  EXPECT_EQ(e.state().active_session->work_date, "0000-12-31");
  // Nearly ten thousand years later: a gap, so the old session is closed and a new one starts.
  EXPECT_EQ(run(e, {{0, win("Word")}, {6, win("Word")}}, at("9999-12-31T23:59:00Z")),
            (std::vector<bool>{true, false}));
  ASSERT_EQ(e.account().sessions.size(), 1u);
  EXPECT_EQ(e.account().sessions[0].work_date, "0000-12-31");
  EXPECT_EQ(e.state().active_session->work_date, "9999-12-31");
  // And back again: time going backwards is a gap too.
  EXPECT_EQ(run(e, {{0, win("Word")}}, at("0001-01-01T04:00:00Z")), (std::vector<bool>{true}));
  EXPECT_EQ(e.account().sessions.size(), 2u);
  const DiskData saved = e.saved_data();
  EXPECT_EQ(saved.accounts.at(kOwner).sessions, e.account().sessions);
}

TEST(Sampling, FailedSaveIsRetriedAtTheNextTick) {
  Engine e;
  e.bind();
  e.files.write_error = "Input/output error (os error 5)";
  run(e, {{0, win("Word")}});
  EXPECT_EQ(e.state().last_save_error,
            "No se pudo guardar la actividad local: Input/output error (os error 5)");
  e.files.write_error.reset();
  const int before = e.files.writes;
  run(e, {{2, win("Word")}});
  EXPECT_EQ(e.files.writes, before + 1);
  EXPECT_FALSE(e.state().last_save_error);
}

}  // namespace sampling_test
}  // namespace corvantis::activity
