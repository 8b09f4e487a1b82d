#include <gtest/gtest.h>

#include <algorithm>

#include "activity/away.h"
#include "activity/sampling.h"
#include "fakes.h"

namespace corvantis::activity {
namespace away_test {

using namespace std::chrono;
using fakes::at;
using fakes::Engine;
using fakes::kOtherOwner;
using fakes::kOwner;

const UtcTime kT0 = at("2024-05-01T15:00:00Z");

// The user's inputs as the sampling thread sees them: a sample every 2 seconds from `from` to
// `to` (seconds after kT0), the last input at `last_input` (seconds after kT0) or, with none,
// a second before each sample.
void samples(Engine& e, double from, double to, std::optional<double> last_input = std::nullopt,
             const char* app = "Word") {
  for (double s = from; s <= to; s += 2) {
    const UtcTime now = kT0 + duration_cast<nanoseconds>(duration<double>(s));
    e.clock.t = now;
    const double idle = last_input ? s - *last_input : 1.0;
    run_sample(*e.tracker, ForegroundWindow{app, "Contrato"}, now, idle);
  }
}

std::vector<std::pair<std::string, std::string>> periods(Engine& e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : e.ok("get_away_periods")) {
    out.emplace_back(p["started_at"].get<std::string>(), p["ended_at"].get<std::string>());
  }
  return out;
}

TEST(AwayPeriods, IdleReturnIsRecordedFromTheLastInputToTheFirstInputAfterIt) {
  Engine e;
  e.bind();
  samples(e, 0, 60);
  samples(e, 62, 400, 59.0);  // away from 15:00:59
  samples(e, 402, 420);       // back: the first sample says the last input was a second ago
  const auto got = e.ok("get_away_periods");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(got[0]["owner_id"], kOwner);
  EXPECT_EQ(got[0]["started_at"], "2024-05-01T15:00:59Z");
  EXPECT_EQ(got[0]["ended_at"], "2024-05-01T15:06:41Z");
  EXPECT_EQ(got[0]["work_date"], "2024-05-01");
  // Recorded in the file at once, after the account's other keys.
  const std::string file = e.saved_file();
  EXPECT_NE(file.find(R"("paused":false,"away_periods":[{"id":)"), std::string::npos);
  EXPECT_EQ(e.saved_data().accounts.at(kOwner).away_periods, e.account().away_periods);
}

TEST(AwayPeriods, ShortStretchesAreNotRecorded) {
  for (const double away : {120.0, 299.0, 300.0}) {
    Engine e;
    e.bind();
    samples(e, 0, 10);  // the last input at 9 s
    samples(e, 12, 8 + away, 9.0);
    samples(e, 10 + away, 10 + away);  // back at 9 + away
    EXPECT_EQ(periods(e).size(), away >= 300 ? 1u : 0u) << away;
  }
}

TEST(AwayPeriods, GapReturnStartsAtTheLastSampleBeforeTheGap) {
  Engine e;
  e.bind();
  samples(e, 0, 60, 30.0);  // last input 30 s before the gap: not past the idle cut
  samples(e, 3600, 3610);   // wakes an hour later, input a second before
  EXPECT_EQ(periods(e), (std::vector<std::pair<std::string, std::string>>{
                            {"2024-05-01T15:01:00Z", "2024-05-01T15:59:59Z"}}));
}

TEST(AwayPeriods, AnIdleStretchAndAGapThatTouchAreOnePeriod) {
  Engine e;
  e.bind();
  samples(e, 0, 10);            // the last input at 9 s
  samples(e, 12, 200, 9.0);     // past the idle cut from 15:02:09
  samples(e, 3600, 3700, 9.0);  // after the gap the user is still away
  samples(e, 3702, 3710);
  EXPECT_EQ(periods(e), (std::vector<std::pair<std::string, std::string>>{
                            {"2024-05-01T15:00:09Z", "2024-05-01T16:01:41Z"}}));
}

TEST(AwayPeriods, NothingIsWatchedWhilePausedOrBeforeOnboarding) {
  {
    Engine e;
    e.bind();
    samples(e, 0, 10);
    samples(e, 12, 100, 10.0);
    e.ok("pause_sync", {{"ownerId", kOwner}});
    samples(e, 102, 200, 10.0);
    e.ok("resume_sync", {{"ownerId", kOwner}});
    samples(e, 202, 600, 10.0);
    samples(e, 602, 610);
    // Only the stretch since capture resumed counts: 15:03:22 to 15:10:01.
    EXPECT_EQ(periods(e), (std::vector<std::pair<std::string, std::string>>{
                              {"2024-05-01T15:03:22Z", "2024-05-01T15:10:01Z"}}));
  }
  {
    Engine e;
    e.begin();
    ASSERT_TRUE(e.set_owner(kOwner).ok);
    samples(e, 0, 10);
    samples(e, 12, 900, 10.0);
    samples(e, 902, 910);
    EXPECT_TRUE(e.ok("get_away_periods").empty());
    EXPECT_TRUE(e.account().away_periods.empty());
  }
}

TEST(AwayPeriods, BelongToTheOwnerBoundWhileAwayAndNeverReachTheNext) {
  Engine e;
  e.bind(kOwner);
  samples(e, 0, 10);
  samples(e, 12, 900, 10.0);
  samples(e, 902, 904);
  ASSERT_EQ(periods(e).size(), 1u);

  // The next owner's watch begins at its binding: the stretch before is not theirs.
  samples(e, 906, 1000, 905.0);
  ASSERT_TRUE(e.set_owner(kOtherOwner).ok);
  e.ok("complete_onboarding", {{"ownerId", kOtherOwner}});
  samples(e, 1002, 1100, 905.0);
  samples(e, 1102, 1104);
  EXPECT_TRUE(e.ok("get_away_periods").empty());
  EXPECT_EQ(e.rejected("dismiss_away_period",
                       {{"id", e.account(kOwner).away_periods.at(0).id}, {"ownerId", kOwner}}),
            "La cuenta de captura cambió");
  EXPECT_EQ(e.account(kOwner).away_periods.size(), 1u);

  ASSERT_TRUE(e.set_owner(nullptr).ok);
  EXPECT_TRUE(e.ok("get_away_periods").empty());
}

// One sample at `s` seconds after kT0, with the idle value and the monotonic reading (seconds on
// a clock that counts sleep and ignores steps of the wall clock) given.
void sample_at(Engine& e, double s, std::optional<double> idle,
               std::optional<double> monotonic = std::nullopt) {
  const UtcTime now = kT0 + duration_cast<nanoseconds>(duration<double>(s));
  e.clock.t = now;
  std::optional<UtcDuration> reading;
  if (monotonic) reading = duration_cast<UtcDuration>(duration<double>(*monotonic));
  run_sample(*e.tracker, ForegroundWindow{"Word", "Contrato"}, now, idle, reading);
}

TEST(AwayPeriods, AnAbsenceThatRunsIntoSleepIsOnePeriod) {
  // The last input at 15:10, asleep from 15:25 to 17:25, back at 17:25:20.
  constexpr double kLastInput = 600, kAsleep = 1500, kAwake = 8700;
  const struct {
    const char* name;
    bool idle_counts_sleep;  // Windows' idle time does; X11's and the compositors' do not
    double back;             // the first input after the wake-up
    const char* ended;
  } cases[] = {
      {"idle clock stops in sleep", false, 8720, "2024-05-01T17:25:20Z"},
      {"idle clock counts sleep", true, 8720, "2024-05-01T17:25:20Z"},
      {"woken by a key, then read the screen", false, kAwake, "2024-05-01T17:25:00Z"},
  };
  for (const auto& c : cases) {
    Engine e;
    e.bind();
    for (double s = 0; s <= kAsleep; s += 2) sample_at(e, s, s < kLastInput ? 1.0 : s - kLastInput);
    for (double s = kAwake + 2; s <= c.back + 60; s += 2) {
      double idle = c.idle_counts_sleep ? s - kLastInput : (kAsleep - kLastInput) + (s - kAwake);
      if (s >= c.back) idle = s - c.back;
      sample_at(e, s, idle);
    }
    EXPECT_EQ(periods(e),
              (std::vector<std::pair<std::string, std::string>>{{"2024-05-01T15:10:00Z", c.ended}}))
        << c.name;
  }
}

TEST(AwayPeriods, StartAtTheLastInputWhenTheIdleMeasureReportsLate) {
  // The Wayland roads read idle as 0 until the compositor's probe has passed since the last
  // input, then the probe plus the time since.
  const struct {
    double probe, away;
    std::int64_t minimum;
    const char* ended;
  } cases[] = {
      {60, 300, 300, "2024-05-01T15:05:10Z"},
      {60, 359, 300, "2024-05-01T15:06:10Z"},  // the first sample after the return
      {3, 12, 8, "2024-05-01T15:00:22Z"},      // the end-to-end build's settings
  };
  for (const auto& c : cases) {
    Engine e;
    e.bind();
    e.state().away.minimum_seconds = c.minimum;
    constexpr double kLastInput = 10;
    const double back = kLastInput + c.away;
    for (double s = 0; s <= back + 10; s += 2) {
      const double since = s < back ? s - kLastInput : 0;
      sample_at(e, s, since < c.probe ? 0.0 : since);
    }
    EXPECT_EQ(periods(e),
              (std::vector<std::pair<std::string, std::string>>{{"2024-05-01T15:00:10Z", c.ended}}))
        << c.away;
  }
}

TEST(AwayPeriods, WallClockStepsInventNoAbsenceAndDoNotStopTheWatch) {
  {
    // The clock jumps 2 h ahead while the user works: no time away, no 2-hour session.
    Engine e;
    e.bind();
    for (double s = 0; s <= 60; s += 2) sample_at(e, s, 1.0, 1000 + s);
    for (double s = 7262; s <= 7300; s += 2) sample_at(e, s, 1.0, 1000 + s - 7200);
    EXPECT_TRUE(periods(e).empty());
    for (const auto& session : e.account().sessions) {
      EXPECT_LT(whole_seconds_between(session.started_at, session.ended_at), 120);
    }
  }
  {
    // The same jump with the monotonic clock counting it too is a real gap (sleep).
    Engine e;
    e.bind();
    for (double s = 0; s <= 60; s += 2) sample_at(e, s, 1.0, 1000 + s);
    for (double s = 7262; s <= 7300; s += 2) sample_at(e, s, 1.0, 1000 + s);
    EXPECT_EQ(periods(e), (std::vector<std::pair<std::string, std::string>>{
                              {"2024-05-01T15:01:00Z", "2024-05-01T17:01:01Z"}}));
  }
  for (const bool with_monotonic : {true, false}) {
    // The clock goes back an hour while the user is away: the watch starts again at the step, so
    // the rest of the absence is still recorded.
    Engine e;
    e.bind();
    const auto mono = [&](double m) { return with_monotonic ? std::optional(m) : std::nullopt; };
    for (double s = 0; s <= 600; s += 2) sample_at(e, s, s < 10 ? 1.0 : s - 10, mono(1000 + s));
    for (double s = -2998; s <= -2400; s += 2) sample_at(e, s, s + 3600 - 10, mono(4600 + s));
    sample_at(e, -2398, 0.0, mono(2202));
    EXPECT_EQ(periods(e), (std::vector<std::pair<std::string, std::string>>{
                              {"2024-05-01T14:10:02Z", "2024-05-01T14:20:02Z"}}))
        << with_monotonic;
  }
}

AwayPeriod period(int n, UtcTime start) {
  return {"p" + std::to_string(n), kOwner, start, start + minutes(6), work_date_for(start)};
}

TEST(AwayPeriods, KeepsTheNewestHundredOfTheLastFourteenDays) {
  Account account;
  const UtcTime now = at("2024-05-20T12:00:00Z");
  keep_away_period(account, period(0, now - days(15)), now - days(15));
  for (int n = 1; n <= 104; ++n) {
    keep_away_period(account, period(n, now - days(14) + hours(n)), now);
  }
  ASSERT_EQ(account.away_periods.size(), 100u);
  EXPECT_EQ(account.away_periods.front().id, "p5");
  EXPECT_EQ(account.away_periods.back().id, "p104");
  // A period recorded out of order still lands in start order.
  keep_away_period(account, period(200, now - days(1) - minutes(30)), now);
  EXPECT_TRUE(std::is_sorted(
      account.away_periods.begin(), account.away_periods.end(),
      [](const AwayPeriod& a, const AwayPeriod& b) { return a.started_at < b.started_at; }));

  // Reading leaves out what has grown older than 14 days since it was saved.
  Engine e;
  e.bind();
  e.account().away_periods = {period(1, kT0 - days(15)), period(2, kT0 - days(2)),
                              period(3, kT0 - hours(1))};
  e.clock.t = kT0;
  const auto got = e.ok("get_away_periods");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["id"], "p3");
  EXPECT_EQ(got[1]["id"], "p2");
}

TEST(AwayPeriods, KeptForFourteenDaysAndAHundredOnLoadAndEverySaveForEveryAccount) {
  const UtcTime loaded_at = at("2024-05-01T12:00:00Z");  // the fake clock's start
  DiskData data;
  for (const char* owner : {"a", kOwner}) {
    auto& periods = data.accounts[owner].away_periods;
    for (int n = 0; n < 3; ++n) periods.push_back(period(n, loaded_at - days(15) - hours(n)));
    for (int n = 3; n < 106; ++n) periods.push_back(period(n, loaded_at - days(13) + hours(n)));
    std::reverse(periods.begin(), periods.end());  // as a hand-edited file may hold them
    data.accounts[owner].onboarding_completed = true;
  }
  Engine e(serialize_disk_data(data));
  for (const char* owner : {"a", kOwner}) {
    const auto& kept = e.account(owner).away_periods;
    ASSERT_EQ(kept.size(), 100u) << owner;
    EXPECT_EQ(kept.front().id, "p6");
    EXPECT_EQ(kept.back().id, "p105");
  }

  // Four days later any save leaves out what has grown older than 14 days, in every account.
  e.clock.t = loaded_at + days(4);
  e.bind();
  const DiskData file = e.saved_data();
  for (const char* owner : {"a", kOwner}) {
    const auto& saved = file.accounts.at(owner).away_periods;
    ASSERT_FALSE(saved.empty()) << owner;
    EXPECT_EQ(saved.front().id, "p72") << owner;
    EXPECT_EQ(saved.size(), 34u) << owner;
  }
}

TEST(AwayPeriods, DismissRemovesAndSavesAndAFailedSavePutsItBack) {
  Engine e;
  e.bind();
  e.account().away_periods = {period(1, kT0 - hours(3)), period(2, kT0 - hours(2)),
                              period(3, kT0 - hours(1))};
  EXPECT_EQ(e.rejected("dismiss_away_period", {{"id", "nope"}, {"ownerId", kOwner}}),
            "No existe ese periodo de ausencia.");
  EXPECT_EQ(e.rejected("dismiss_away_period", {{"id", "p1"}, {"ownerId", kOtherOwner}}),
            "La cuenta de captura cambió");
  EXPECT_EQ(e.rejected("dismiss_away_period", {{"id", "p1"}}),
            "invalid args `ownerId` for command `dismiss_away_period`: command "
            "dismiss_away_period missing required key ownerId");

  e.files.write_error = "Disco lleno (os error 28)";
  const std::string failed = e.rejected("dismiss_away_period", {{"id", "p2"}, {"ownerId", kOwner}});
  EXPECT_EQ(failed, "No se pudo guardar la actividad local: Disco lleno (os error 28)");
  ASSERT_EQ(e.account().away_periods.size(), 3u);
  EXPECT_EQ(e.account().away_periods[1].id, "p2");

  e.files.write_error.reset();
  EXPECT_TRUE(e.ok("dismiss_away_period", {{"id", "p2"}, {"ownerId", kOwner}}).is_null());
  ASSERT_EQ(e.saved_data().accounts.at(kOwner).away_periods.size(), 2u);
  EXPECT_EQ(e.saved_data().accounts.at(kOwner).away_periods[1].id, "p3");
}

TEST(AwayPeriods, StoreFilesWithAndWithoutThem) {
  const std::string account_head =
      R"({"accounts":{"a":{"sessions":[],"allowed_apps":[],"detected_apps":[],)"
      R"("onboarding_completed":true,"paused":false)";
  Engine old_file(account_head + "}}}");
  EXPECT_TRUE(old_file.account("a").away_periods.empty());

  const std::string one = R"({"id":"p1","owner_id":"a","started_at":"2024-05-01T10:00:00Z",)"
                          R"("ended_at":"2024-05-01T10:42:00Z","work_date":"2024-05-01"})";
  Engine with(account_head + R"(,"away_periods":[)" + one + "]}}}");
  ASSERT_EQ(with.account("a").away_periods.size(), 1u);
  EXPECT_EQ(with.account("a").away_periods[0].ended_at, at("2024-05-01T10:42:00Z"));

  const struct {
    std::string tail;
    const char* message;
  } bad[] = {
      {R"(,"away_periods":{}}}})",
       "invalid type: map, expected a sequence at accounts.a.away_periods"},
      {R"(,"away_periods":[{"id":"p1"}]}}})",
       "missing field `owner_id` at accounts.a.away_periods[0]"},
      {R"(,"away_periods":[)" + one + R"(,{"id":"p2","owner_id":"a","started_at":"ayer"}]}}})",
       "invalid value: string \"ayer\", expected an RFC 3339 date-time in the years 0001 to 9999 "
       "(UTC) at accounts.a.away_periods[1].started_at"},
      {R"(,"away_periods":[],"away_periods":[]}}})",
       "duplicate field `away_periods` at accounts.a"},
  };
  for (const auto& c : bad) {
    const auto parsed = parse_disk_data(account_head + c.tail);
    EXPECT_FALSE(parsed.data) << c.tail;
    EXPECT_EQ(parsed.error, c.message);
  }
}

}  // namespace away_test
}  // namespace corvantis::activity
