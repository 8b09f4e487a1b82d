// The reads of a range of work dates, of the work dates themselves and of the unsent sessions,
// checked against the full reads they stand in for; and the yearly archives.

#include <gtest/gtest.h>

#include "activity/archive.h"
#include "activity/commands.h"
#include "activity/sampling.h"
#include "fakes.h"

namespace corvantis::activity {
namespace history_test {

using namespace std::chrono;
using json = nlohmann::ordered_json;
using fakes::at;
using fakes::Engine;
using fakes::kOtherOwner;
using fakes::kOwner;
using fakes::kStorePath;

std::string date_of(sys_days day) {
  const year_month_day d{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// `days` work dates ending on 2024-05-01, `per_day` sessions each, every third one unsent, in
// capture order; one late session of an earlier date is appended last (a clock set back).
std::vector<FocusSession> history(const std::string& owner, int days, int per_day) {
  std::vector<FocusSession> out;
  const sys_days last = sys_days{2024y / May / 1};
  int n = 0;
  for (int d = days - 1; d >= 0; --d) {
    const sys_days day = last - std::chrono::days(d);
    for (int i = 0; i < per_day; ++i, ++n) {
      const UtcTime start = UtcTime{day} + hours(14) + minutes(10 * i);
      out.push_back({owner.substr(0, 4) + "-" + std::to_string(n), owner, i % 2 ? "Word" : "Excel",
                     "Contrato " + std::to_string(n), start, start + minutes(5), date_of(day),
                     n % 3 != 0});
    }
  }
  const UtcTime late = UtcTime{last - std::chrono::days(3)} + hours(20);
  out.push_back({owner.substr(0, 4) + "-late", owner, "Word", "Tarde", late, late + minutes(1),
                 date_of(last - std::chrono::days(3)), false});
  return out;
}

json between(const json& all, const std::string& from, const std::string& to) {
  json out = json::array();
  for (const auto& s : all) {
    const auto d = s.at("work_date").get<std::string>();
    if (d >= from && d <= to) out.push_back(s);
  }
  return out;
}

json unsent(const json& all) {
  json out = json::array();
  for (const auto& s : all) {
    if (!s.at("synced").get<bool>()) out.push_back(s);
  }
  return out;
}

// Where two lists first differ, for readable failures.
std::string first_difference(const json& a, const json& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const json x = i < a.size() ? a[i] : json();
    const json y = i < b.size() ? b[i] : json();
    if (x != y) return std::to_string(i) + ": " + x.dump() + " / " + y.dump();
  }
  return "";
}

json range(Engine& e, const std::string& from, const std::string& to) {
  return e.ok("get_focus_sessions_between", {{"fromDate", from}, {"toDate", to}});
}

// A history with a session in progress on 2024-05-01, another owner beside it. The history comes
// after the first tick, whose archive pass finds nothing to move.
void fill(Engine& e, int days = 60, int per_day = 4) {
  e.bind(kOwner, {"Word", "Excel"});
  e.clock.t = at("2024-05-01T22:00:00Z");
  run_sample(*e.tracker, ForegroundWindow{"Word", "Escrito"}, e.clock.t, 0.0);
  e.clock.t += 8s;
  run_sample(*e.tracker, ForegroundWindow{"Word", "Escrito"}, e.clock.t, 0.0);
  e.account().sessions = history(kOwner, days, per_day);
  e.state().accounts[kOtherOwner].sessions = history(kOtherOwner, 10, 2);
  std::lock_guard lock(e.tracker->mutex());
  save_store(*e.tracker);
}

TEST(HistoryReads, MatchTheFullReadsFiltered) {
  Engine e;
  fill(e);
  ASSERT_TRUE(e.state().active_session);
  const json all = e.ok("get_focus_sessions");
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"2024-04-25", "2024-05-01"},  // the recent week, session in progress and the late one
      {"2024-05-01", "2024-05-01"},  // today only
      {"2024-04-28", "2024-04-28"},  // the late session's date
      {"2024-03-03", "2024-03-05"},  // the first dates
      {"0001-01-01", "9999-12-31"},  // everything
      {"2024-05-02", "2030-01-01"},  // after the history
      {"2020-01-01", "2024-03-02"},  // before it
      {"2024-04-10", "2024-04-09"},  // reversed
  };
  for (const auto& [from, to] : ranges) {
    EXPECT_EQ(range(e, from, to), between(all, from, to)) << from << " " << to;
  }
  EXPECT_EQ(range(e, "2024-05-01", "2024-05-01").at(0).at("id"), e.state().active_session->id);

  EXPECT_EQ(e.ok("get_unsent_sessions"), unsent(e.ok("get_completed_sessions")));
  EXPECT_EQ(e.ok("get_capture_status").at("pending"), unsent(all).size() - 1);

  EXPECT_EQ(e.ok("get_session_work_dates", {{"limit", 3}}),
            json::array({"2024-05-01", "2024-04-30", "2024-04-29"}));
  EXPECT_EQ(e.ok("get_session_work_dates", {{"beforeDate", "2024-03-04"}, {"limit", 366}}),
            json::array({"2024-03-03"}));
  EXPECT_EQ(e.ok("get_session_work_dates", {{"beforeDate", "2024-03-03"}, {"limit", 7}}),
            json::array());
  EXPECT_EQ(e.ok("get_session_work_dates", {{"beforeDate", nullptr}, {"limit", 366}}).size(), 60u);
}

TEST(HistoryReads, FollowRemovalsUploadsAndNewSessions) {
  Engine e;
  fill(e, 20, 3);
  const auto check = [&] {
    const json all = e.ok("get_focus_sessions");
    EXPECT_EQ(first_difference(range(e, "2024-04-20", "2024-05-01"),
                               between(all, "2024-04-20", "2024-05-01")),
              "");
    EXPECT_EQ(e.ok("get_unsent_sessions"), unsent(e.ok("get_completed_sessions")));
  };
  check();
  const std::string first_unsent = e.ok("get_unsent_sessions").back().at("id");
  EXPECT_TRUE(e.ok("mark_session_synced", {{"id", first_unsent}, {"ownerId", kOwner}}));
  EXPECT_TRUE(e.ok("mark_session_synced", {{"id", first_unsent}, {"ownerId", kOwner}}));
  check();
  e.ok("set_app_ignored", {{"appName", "Excel"}, {"ignored", true}, {"ownerId", kOwner}});
  check();
  e.clock.t += 5min;  // a new window closes the session in progress
  run_sample(*e.tracker, ForegroundWindow{"Word", "Otro"}, e.clock.t, 0.0);
  check();
  e.ok("discard_all_unsynced", {{"ownerId", kOwner}});
  check();
  EXPECT_EQ(e.ok("get_unsent_sessions"), json::array());
  EXPECT_EQ(e.ok("get_capture_status").at("pending"), 0);
}

TEST(HistoryReads, BelongToTheBoundOwnerOnly) {
  Engine e;
  const json args = {{"fromDate", "2000-01-01"}, {"toDate", "2100-01-01"}};
  EXPECT_EQ(e.ok("get_focus_sessions_between", args), json::array());
  EXPECT_EQ(e.ok("get_session_work_dates", {{"limit", 7}}), json::array());
  EXPECT_EQ(e.ok("get_unsent_sessions"), json::array());
  fill(e, 5, 2);
  ASSERT_TRUE(e.set_owner(kOtherOwner).ok);  // closes the session in progress into kOwner
  for (const auto& s : e.ok("get_focus_sessions_between", args))
    EXPECT_EQ(s["owner_id"], kOtherOwner);
  EXPECT_EQ(e.ok("get_focus_sessions_between", args), e.ok("get_focus_sessions"));
  EXPECT_EQ(e.ok("get_session_work_dates", {{"limit", 1}}), json::array({"2024-05-01"}));
  ASSERT_TRUE(e.set_owner(nullptr).ok);
  EXPECT_EQ(e.ok("get_focus_sessions_between", args), json::array());
  EXPECT_EQ(e.ok("get_unsent_sessions"), json::array());
}

TEST(HistoryReads, RejectBadArguments) {
  Engine e;
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"toDate", "2024-01-01"}},
       "invalid args `fromDate` for command `get_focus_sessions_between`: command "
       "get_focus_sessions_between missing required key fromDate"},
      {{{"fromDate", "2024-02-30"}, {"toDate", "2024-03-01"}},
       "invalid args `fromDate` for command `get_focus_sessions_between`: invalid value: string "
       "\"2024-02-30\", expected a date YYYY-MM-DD"},
      {{{"fromDate", "2024-02-01"}, {"toDate", "2024-3-01"}},
       "invalid args `toDate` for command `get_focus_sessions_between`: invalid value: string "
       "\"2024-3-01\", expected a date YYYY-MM-DD"},
      {{{"fromDate", "2024-02-01"}, {"toDate", 20240301}},
       "invalid args `toDate` for command `get_focus_sessions_between`: invalid type: integer "
       "`20240301`, expected a string"},
  };
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(e.rejected("get_focus_sessions_between", args), text);
  }
  EXPECT_EQ(e.rejected("get_session_work_dates", {{"limit", 0}}),
            "invalid args `limit` for command `get_session_work_dates`: invalid value: integer "
            "`0`, expected a number from 1 to 366");
  EXPECT_EQ(e.rejected("get_session_work_dates", {{"limit", 367}, {"beforeDate", "x"}}),
            "invalid args `beforeDate` for command `get_session_work_dates`: invalid value: "
            "string \"x\", expected a date YYYY-MM-DD");
  EXPECT_EQ(e.rejected("get_session_work_dates", json::object()),
            "invalid args `limit` for command `get_session_work_dates`: command "
            "get_session_work_dates missing required key limit");
}

// ---- archives ------------------------------------------------------------------------------

const std::filesystem::path kArchive2024 = fakes::kFolder / "activity-v2-archive-2024.json";

DiskData parsed(const std::string& bytes) {
  auto out = parse_disk_data(bytes);
  if (!out.data) throw std::runtime_error(out.error);
  return *out.data;
}

std::size_t archived_count(Engine& e, const std::filesystem::path& path = kArchive2024) {
  std::size_t n = 0;
  for (const auto& [owner, account] : parsed(e.files.files.at(path)).accounts) {
    n += account.sessions.size();
  }
  return n;
}

TEST(Archives, MoveOldSentSessionsAndReadThemBack) {
  Engine e;
  fill(e, 90, 3);
  // What the reads gave before anything moved.
  const json all = e.ok("get_focus_sessions");
  const json dates = e.ok("get_session_work_dates", {{"limit", 366}});
  {
    std::lock_guard lock(e.tracker->mutex());
    run_archive_pass(*e.tracker, e.clock.t);
  }
  // 2024-05-01 minus 35 days: 2024-03-27. Sent sessions before it moved, unsent ones stayed.
  const DiskData store = e.saved_data();
  for (const auto& s : store.accounts.at(kOwner).sessions) {
    EXPECT_TRUE(!s.synced || s.work_date >= "2024-03-27") << s.id;
  }
  const DiskData archive = parsed(e.files.files.at(kArchive2024));
  for (const auto& [owner, account] : archive.accounts) {
    for (const auto& s : account.sessions) {
      EXPECT_TRUE(s.synced && s.work_date < "2024-03-27") << s.id;
    }
  }
  EXPECT_EQ(archive.accounts.count(kOtherOwner), 0u);
  // The store file holds the session in progress too.
  EXPECT_EQ(store.accounts.at(kOwner).sessions.size() + archived_count(e), all.size());
  EXPECT_EQ(e.ok("get_completed_sessions").size() + archived_count(e) + 1, all.size());

  // The reads give what they gave, archives included; another run finds the archives too.
  for (Engine* engine : {&e}) {
    EXPECT_EQ(first_difference(range(*engine, "2024-01-01", "2024-05-01"),
                               between(all, "2024-01-01", "2024-05-01")),
              "");
    EXPECT_EQ(first_difference(range(*engine, "2024-03-20", "2024-03-30"),
                               between(all, "2024-03-20", "2024-03-30")),
              "");
    EXPECT_EQ(first_difference(engine->ok("get_session_work_dates", {{"limit", 366}}), dates), "");
  }
  Engine again(e.saved_file());
  again.files.files[kArchive2024] = e.files.files.at(kArchive2024);
  again.bind(kOwner, {"Word"});
  json completed = all;
  completed.erase(completed.begin());  // the session in progress is kept only in memory there
  EXPECT_EQ(first_difference(range(again, "2024-01-01", "2024-04-30"),
                             between(completed, "2024-01-01", "2024-04-30")),
            "");
  EXPECT_EQ(again.ok("get_session_work_dates", {{"beforeDate", "2024-02-05"}, {"limit", 2}}),
            json::array({"2024-02-04", "2024-02-03"}));

  // Nothing more is due: a second pass writes nothing.
  const int writes = e.files.writes;
  {
    std::lock_guard lock(e.tracker->mutex());
    run_archive_pass(*e.tracker, e.clock.t);
  }
  EXPECT_EQ(e.files.writes, writes);
}

TEST(Archives, RunAtStartAndDaily) {
  Engine e;
  e.bind(kOwner, {"Word"});
  e.account().sessions = history(kOwner, 50, 1);
  EXPECT_TRUE(archive_pass_due(e.state(), e.clock.t));
  run_sample(*e.tracker, std::nullopt, at("2024-05-01T22:00:00Z"), 0.0);
  EXPECT_TRUE(e.files.files.contains(kArchive2024));
  const std::size_t first = archived_count(e);
  EXPECT_GT(first, 0u);
  run_sample(*e.tracker, std::nullopt, at("2024-05-02T12:00:00Z"), 0.0);
  EXPECT_EQ(archived_count(e), first);
  run_sample(*e.tracker, std::nullopt, at("2024-05-02T22:00:01Z"), 0.0);
  EXPECT_EQ(archived_count(e), first + 1);
}

TEST(Archives, FailuresKeepTheSessionsInTheStore) {
  Engine e;
  fill(e, 50, 2);
  const std::size_t before = e.account().sessions.size();
  const auto pass = [&] {
    std::lock_guard lock(e.tracker->mutex());
    run_archive_pass(*e.tracker, e.clock.t);
  };

  e.files.write_error = "No space left on device (os error 28)";
  pass();
  EXPECT_EQ(e.account().sessions.size(), before);
  EXPECT_EQ(e.ok("get_capture_status").at("error"),
            "No se pudo archivar la actividad antigua: No space left on device (os error 28)");
  e.files.write_error.reset();

  const std::string damaged = "{\"accounts\":{";
  e.files.files[kArchive2024] = damaged;
  pass();
  EXPECT_EQ(e.account().sessions.size(), before);
  EXPECT_EQ(e.files.files.at(kArchive2024), damaged);
  const std::string error = e.ok("get_capture_status").at("error");
  EXPECT_TRUE(error.starts_with(kDamagedArchivePrefix)) << error;
  EXPECT_NE(error.find("activity-v2-archive-2024.json"), std::string::npos) << error;
  Engine started(e.saved_file());  // a damaged archive does not stop start-up
  started.files.files[kArchive2024] = damaged;
  started.bind(kOwner, {"Word"});
  EXPECT_EQ(
      started
          .ok("get_focus_sessions_between", {{"fromDate", "2024-01-01"}, {"toDate", "2024-05-01"}})
          .size(),
      started.ok("get_focus_sessions").size());

  e.files.files.erase(kArchive2024);
  pass();
  EXPECT_LT(e.account().sessions.size(), before);
  EXPECT_EQ(e.ok("get_capture_status").at("error"), nullptr);
}

TEST(Archives, ASessionInBothFilesCountsOnce) {
  Engine e;
  fill(e, 50, 2);
  const json all = e.ok("get_focus_sessions");
  const std::string store_before = e.saved_file();
  {
    std::lock_guard lock(e.tracker->mutex());
    run_archive_pass(*e.tracker, e.clock.t);
  }
  // An exit after the archive was written and before the store was: both hold the sessions.
  Engine again(store_before);
  again.files.files[kArchive2024] = e.files.files.at(kArchive2024);
  again.bind(kOwner, {"Word", "Excel"});
  // The store file holds the session that was in progress, now as a stored one.
  EXPECT_EQ(first_difference(range(again, "2024-01-01", "2024-05-01"),
                             between(all, "2024-01-01", "2024-05-01")),
            "");
  const std::size_t archived = archived_count(again);
  {
    std::lock_guard lock(again.tracker->mutex());
    run_archive_pass(*again.tracker, e.clock.t);
  }
  EXPECT_EQ(archived_count(again), archived);
  EXPECT_EQ(again.saved_data().accounts.at(kOwner).sessions.size() + archived, all.size());
}

}  // namespace history_test
}  // namespace corvantis::activity
