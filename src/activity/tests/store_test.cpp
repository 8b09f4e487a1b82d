#include <gtest/gtest.h>

#include "activity/store.h"
#include "fakes.h"

namespace corvantis::activity {
namespace store_test {

using namespace std::chrono;
using fakes::at;
using fakes::Engine;
using fakes::kOwner;
using fakes::kStorePath;

FocusSession session(std::string id, std::string owner, std::string app, std::string title,
                     const char* start, const char* end, bool synced = false) {
  return {std::move(id), std::move(owner), std::move(app),           std::move(title),
          at(start),     at(end),          work_date_for(at(start)), synced};
}

constexpr const char* kOneSession =
    R"({"accounts":{"a":{"sessions":[{"id":"s1","owner_id":"a","app_name":"Word","window_title":"T",)"
    R"("started_at":"2024-05-01T10:00:00Z","ended_at":"2024-05-01T10:00:06Z","work_date":"2024-05-01",)"
    R"("synced":false}],"allowed_apps":["Word"],"detected_apps":["Word"],"onboarding_completed":true,"paused":false}}})";

TEST(StoreFile, WritesCompactOrderedUtf8) {
  DiskData data;
  Account& b = data.accounts["b"];
  b.allowed_apps = {"zeta", "Zeta", "Émile", "alpha"};
  b.detected_apps = {"b", "a"};
  b.paused = true;
  b.sessions.push_back(session("s1", "b", "Word", "a\"b\\c\n\x01 é ✓", "2024-05-01T10:00:00.250Z",
                               "2024-05-01T10:00:06Z", true));
  data.accounts["a"];
  EXPECT_EQ(
      serialize_disk_data(data),
      R"({"accounts":{"a":{"sessions":[],"allowed_apps":[],"detected_apps":[],)"
      R"("onboarding_completed":false,"paused":false},"b":{"sessions":[{"id":"s1",)"
      R"("owner_id":"b","app_name":"Word","window_title":"a\"b\\c\n\u0001 é ✓",)"
      R"("started_at":"2024-05-01T10:00:00.250Z","ended_at":"2024-05-01T10:00:06Z",)"
      R"("work_date":"2024-05-01","synced":true}],"allowed_apps":["Zeta","alpha","zeta","Émile"],)"
      R"("detected_apps":["a","b"],"onboarding_completed":false,"paused":true}}})");
}

TEST(StoreFile, RoundTripsThroughTheEngine) {
  Engine e;
  e.bind(kOwner, {"Word", "Excel"});
  e.begin();
  ASSERT_TRUE(e.set_owner("6F1C2D3E-4A5B-4C6D-8E7F-901234567890").ok);
  Account& acc = e.state().accounts[kOwner];
  acc.sessions.push_back(session("x1", kOwner, "Word", "Contrato\t«final»", "2024-05-01T10:00:00Z",
                                 "2024-05-01T10:20:00.000001Z"));
  acc.sessions.push_back(session("x2", kOwner, "Excel", "", "2024-05-01T23:00:00.123456789-05:00",
                                 "2024-05-02T04:10:00Z", true));
  {
    std::lock_guard lock(e.tracker->mutex());
    ASSERT_FALSE(save_store(*e.tracker));
  }
  Engine reloaded(e.saved_file());
  EXPECT_EQ(reloaded.state().accounts, e.state().accounts);
  EXPECT_EQ(reloaded.state().accounts.size(), 2u);
  EXPECT_FALSE(reloaded.state().current_owner);
  EXPECT_TRUE(reloaded.state().capture_paused);
}

TEST(StoreFile, RejectsInvalidFilesWithTheParserMessage) {
  const std::string s =
      R"({"id":"s","owner_id":"a","app_name":"W","window_title":"t","started_at":"2024-05-01T10:00:00Z","ended_at":"2024-05-01T10:00:09Z","work_date":"2024-05-01")";
  const std::string acc_tail =
      R"(,"allowed_apps":[],"detected_apps":[],"onboarding_completed":true,"paused":false})";
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"", "unexpected end of input"},
      {"   ", "unexpected end of input"},
      {"{}", "missing field `accounts`"},
      {"[]", "invalid type: sequence, expected struct DiskData"},
      {R"({"accounts":{"a":{"sessions":[)" + s + "}]" + acc_tail + "}}",
       "missing field `synced` at accounts.a.sessions[0]"},
      {R"({"accounts":{"a":{"sessions":[)" + s + R"(,"synced":false,"id":"y"}])" + acc_tail + "}}",
       "duplicate field `id`"},
      {R"({"accounts":{},"accounts":{}})", "duplicate field `accounts`"},
      {R"({"accounts":{"a":{"sessions":[])" + acc_tail + R"(,"a":{}}})", "duplicate key \"a\""},
      {R"({"accounts":{}} x)", "expected end of input"},
      {R"({"format":4,"accounts_v3":{}})", "unsupported store format 4"},
      {R"({"format":"3","accounts_v3":{}})", "invalid type: string \"3\", expected an integer"},
      {R"({"format":3,"accounts":{}})", "missing field `accounts_v3`"},
      {R"({"format":3,"accounts_v3":{},"accounts":{}})", "field `accounts` in a store of format 3"},
      {R"({"accounts_v3":{}})", "missing field `format`"},
      {R"({"accounts":{}}{})", "expected end of input"},
      {R"({"accounts":{"a":{"sessions":[],"allowed_apps":[],"detected_apps":[],"onboarding_completed":"yes","paused":false}}})",
       "invalid type: string \"yes\", expected a boolean at accounts.a.onboarding_completed"},
      {R"({"accounts":{"a":{"sessions":{})" + acc_tail + "}}",
       "invalid type: map, expected a sequence"},
      {R"({"accounts":{"a":{"sessions":[],"allowed_apps":[1],"detected_apps":[],"onboarding_completed":true,"paused":false}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"accounts":{"a":{"sessions":[)" + s + R"(,"synced":null}])" + acc_tail + "}}",
       "invalid type: null, expected a boolean"},
      {R"({"accounts":{"a":{"sessions":[{"id":"s","started_at":"yesterday"}])" + acc_tail + "}}",
       "expected an RFC 3339 date-time"},
      {R"({"accounts":[]})", "invalid type: sequence, expected a map"},
      {R"({"accounts":{"a":null}})", "invalid type: null, expected struct Account"},
      {R"({"accounts":{"a":{"sessions":[],"allowed_apps":[],"detected_apps":[],"onboarding_completed":true}}})",
       "missing field `paused`"},
      {"{\"accounts\":{\"\xff\":{}}}", "invalid string"},
      {std::string(200000, '['), "expected struct DiskData"},
      {std::string(R"({"accounts":{}})") + '\0', "expected end of input"},
      {std::string(R"({"accounts":{}})") + '\0' + "{\"x\":1}", "expected end of input"},
      {"\xEF\xBB", "invalid"},
      {" \xEF\xBB\xBF{\"accounts\":{}}", "invalid"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"accounts\":{}}", "invalid"},
      {"\xFF\xFE{\0\"\0", "invalid"},
      {R"({"accounts":{"a":{"sessions":[1])" + acc_tail + "}}",
       "invalid type: integer `1`, expected struct FocusSession at accounts.a.sessions[0]"},
      {R"({"accounts":{"a":{"sessions":[)" + s + R"(,"synced":true},"x"])" + acc_tail + "}}",
       "expected struct FocusSession at accounts.a.sessions[1]"},
      {R"({"accounts":{"a":{"sessions":[)" + s + R"(,"synced":true},{"id":1}])" + acc_tail + "}}",
       "expected a string at accounts.a.sessions[1].id"},
  };
  for (const auto& c : cases) {
    fakes::MemoryFiles files;
    fakes::FakeClock clock;
    fakes::SeqRandom random;
    files.files[kStorePath] = c.file;
    const auto loaded = load_store(fakes::kFolder, files, clock, random);
    EXPECT_FALSE(loaded.tracker) << c.file.substr(0, 200);
    EXPECT_NE(loaded.error.find(c.message), std::string::npos)
        << "file: " << c.file.substr(0, 200) << "\nerror: " << loaded.error;
    EXPECT_EQ(files.files.at(kStorePath), c.file);
    EXPECT_EQ(files.writes, 0);
  }
}

TEST(StoreFile, SkipsUnknownKeysOfAnyShapeAndDropsThemAtTheNextSave) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string file = kOneSession;
  file.insert(file.find(R"("id":"s1")"), R"("extra":{"x":[1,{"y":null}]},)");
  file.insert(file.find(R"("paused")"), R"("theme":"dark",)");
  file.insert(1, R"("version":)" + deep + ",");
  Engine e(file);
  EXPECT_EQ(e.account("a").sessions.at(0).id, "s1");
  e.begin();
  EXPECT_EQ(e.saved_file(), kOneSession);
}

// A program from before private words skips them, records private windows and drops the words at
// its next save. A store that holds any is written in a form such a program refuses ("missing
// field `accounts`"), so it stops at start-up instead; a store without any keeps the older form.
TEST(StoreFile, PrivateWordsAreWrittenInAFormOlderProgramsRefuse) {
  Engine e;
  e.bind();
  EXPECT_EQ(e.saved_file().rfind(R"({"accounts":{)", 0), 0u);
  e.ok("set_private_titles", {{"titles", {"banco"}}, {"ownerId", kOwner}});
  const std::string file = e.saved_file();
  EXPECT_EQ(file.rfind(R"({"format":3,"accounts_v3":{)", 0), 0u) << file;
  EXPECT_FALSE(nlohmann::json::parse(file).contains("accounts"));
  EXPECT_EQ(e.saved_data().accounts, e.state().accounts);
  Engine reopened(file);
  EXPECT_EQ(reopened.account().private_titles, std::vector<std::string>{"banco"});

  e.ok("set_private_titles", {{"titles", nlohmann::json::array()}, {"ownerId", kOwner}});
  EXPECT_EQ(e.saved_file().rfind(R"({"accounts":{)", 0), 0u);

  // Stores written before the change still open, and take the new form at their next save.
  std::string older = kOneSession;
  older.insert(older.rfind("}}}"), R"(,"private_titles":["salud"])");
  Engine from_older(older);
  EXPECT_EQ(from_older.account("a").private_titles, std::vector<std::string>{"salud"});
  from_older.begin();
  EXPECT_EQ(from_older.saved_file().rfind(R"({"format":3,"accounts_v3":{"a":)", 0), 0u);
}

// The writer never writes a byte-order mark; one left by an editor in front of the file is
// skipped (as JSON readers may), and the next save drops it.
TEST(StoreFile, LeadingByteOrderMarkIsSkipped) {
  Engine e(std::string("\xEF\xBB\xBF") + kOneSession);
  EXPECT_EQ(e.account("a").sessions.at(0).id, "s1");
  e.begin();
  EXPECT_EQ(e.saved_file(), kOneSession);
}

TEST(StoreFile, DateTimesOfEveryYearRoundTrip) {
  std::string file = kOneSession;
  const auto replace = [&](std::string_view from, std::string_view to) {
    file.replace(file.find(from), from.size(), to);
  };
  replace("2024-05-01T10:00:00Z", "0001-01-01T00:00:00Z");
  replace("2024-05-01T10:00:06Z", "9999-12-31T23:59:59.999999999Z");
  Engine e(file);
  const FocusSession& s = e.account("a").sessions.at(0);
  EXPECT_EQ(format_utc(s.started_at), "0001-01-01T00:00:00Z");
  EXPECT_EQ(format_utc(s.ended_at), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(whole_seconds_between(s.started_at, s.ended_at), 315537897599);
  e.begin();
  EXPECT_EQ(e.saved_file(), file);
}

TEST(StoreFile, WorkDateThatIsNoCalendarDateIsTakenAgainFromTheStart) {
  for (const char* bad :
       {"-520120-05", "2024-13-01", "2024-02-30", "", "2024-5-1", "2024-05-01T"}) {
    std::string file = kOneSession;
    const std::string_view good = R"("work_date":"2024-05-01")";
    file.replace(file.find(good), good.size(), std::string(R"("work_date":")") + bad + "\"");
    Engine e(file);
    EXPECT_EQ(e.account("a").sessions.at(0).work_date, "2024-05-01") << bad;
  }
}

TEST(StoreFile, ReadFailureStopsTheLoad) {
  fakes::MemoryFiles files;
  fakes::FakeClock clock;
  fakes::SeqRandom random;
  files.read_error = "Permission denied (os error 13)";
  const auto loaded = load_store(fakes::kFolder, files, clock, random);
  EXPECT_FALSE(loaded.tracker);
  EXPECT_EQ(loaded.error, "Permission denied (os error 13)");
}

TEST(StoreSave, FirstSaveCreatesTheFolderAndAnEmptyStore) {
  Engine e;
  EXPECT_TRUE(e.state().accounts.empty());
  e.begin();
  EXPECT_TRUE(e.files.folders.contains(fakes::kFolder));
  EXPECT_EQ(e.saved_file(), R"({"accounts":{}})");
  EXPECT_EQ(e.state().last_saved_at, e.clock.t);
}

TEST(StoreSave, SessionInProgressIsWrittenOnceFiveSecondsLong) {
  Engine e;
  e.bind();
  const UtcTime t0 = at("2024-05-01T15:00:00Z");
  e.state().active_session =
      FocusSession{"live", kOwner, "Word", "Doc", t0, t0 + 4999ms, "2024-05-01", false};
  std::lock_guard lock(e.tracker->mutex());
  ASSERT_FALSE(save_store(*e.tracker));
  EXPECT_TRUE(e.saved_data().accounts.at(kOwner).sessions.empty());

  e.state().active_session->ended_at = t0 + 5s;
  ASSERT_FALSE(save_store(*e.tracker));
  const auto saved = e.saved_data().accounts.at(kOwner).sessions;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], *e.state().active_session);
  EXPECT_FALSE(saved[0].synced);
  EXPECT_TRUE(e.account().sessions.empty());
}

TEST(StoreSave, SessionOfAnOwnerWithoutAccountIsPlacedInKeyOrder) {
  DiskData data;
  data.accounts["a"];
  data.accounts["c"];
  const FocusSession extra{
      "s",          "b",  "W", "", at("2024-05-01T10:00:00Z"), at("2024-05-01T10:00:10Z"),
      "2024-05-01", false};
  const auto parsed = parse_disk_data(serialize_disk_data(data, &extra));
  ASSERT_TRUE(parsed.data) << parsed.error;
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.data->accounts) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(parsed.data->accounts.at("b").sessions.at(0), extra);
  const std::string text = serialize_disk_data(data, &extra);
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_LT(text.find("\"b\""), text.find("\"c\""));
}

TEST(StoreSave, FailureKeepsTheFileAndReportsTheCauseUntilTheNextSuccess) {
  Engine e;
  e.begin();
  const std::string before = e.saved_file();
  const auto saved_at = e.state().last_saved_at;
  e.clock.t += 1min;

  e.files.folder_error = "Not a directory (os error 20)";
  {
    std::lock_guard lock(e.tracker->mutex());
    EXPECT_EQ(save_store(*e.tracker),
              "No se pudo guardar la actividad local: Not a directory (os error 20)");
  }
  e.files.folder_error.reset();
  e.files.write_error = "No space left on device (os error 28)";
  const std::string error =
      "No se pudo guardar la actividad local: No space left on device (os error 28)";
  EXPECT_EQ(e.rejected("begin_capture_context"), error);
  EXPECT_EQ(e.ok("get_capture_status")["error"], error);
  EXPECT_EQ(e.saved_file(), before);
  EXPECT_EQ(e.state().last_saved_at, saved_at);

  e.files.write_error.reset();
  e.begin();
  EXPECT_TRUE(e.ok("get_capture_status")["error"].is_null());
  EXPECT_EQ(e.state().last_saved_at, e.clock.t);
}

// Once the rename is done the new store is what a restart loads, so nothing is undone; the failed
// folder flush (the rename might not survive a power cut) stays visible until a clean save.
TEST(StoreSave, FolderFlushFailureAfterTheRenameKeepsTheChange) {
  Engine e;
  e.bind();
  e.clock.t += 1min;
  e.files.flush_error = "Input/output error (os error 5)";
  e.ok("set_app_ignored", {{"appName", "Excel"}, {"ignored", false}, {"ownerId", kOwner}});
  EXPECT_TRUE(e.account().allowed_apps.contains("Excel"));
  EXPECT_TRUE(e.saved_data().accounts.at(kOwner).allowed_apps.contains("Excel"));
  EXPECT_EQ(e.state().last_saved_at, e.clock.t);
  EXPECT_EQ(e.ok("get_capture_status")["error"],
            "La actividad local se guardó, pero no se pudo confirmar en disco: "
            "Input/output error (os error 5)");

  e.files.flush_error.reset();
  e.ok("pause_sync", {{"ownerId", kOwner}});
  EXPECT_TRUE(e.ok("get_capture_status")["error"].is_null());
}

TEST(StoreSave, TextThatIsNotUtf8FailsTheSaveInsteadOfCorruptingTheFile) {
  Engine e;
  e.bind();
  e.begin();
  const std::string before = e.saved_file();
  e.state().accounts[kOwner].detected_apps.insert("bad\xC3(");
  std::lock_guard lock(e.tracker->mutex());
  const auto err = save_store(*e.tracker);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "No se pudo guardar la actividad local: invalid UTF-8 byte at index 3: 0xC3");
  EXPECT_EQ(e.saved_file(), before);
}

// A clock gone wild must not leave a file that the next start refuses.
TEST(StoreSave, DateTimeOutsideTheFileRangeFailsTheSave) {
  Engine e;
  e.bind();
  const std::string before = e.saved_file();
  for (const UtcTime t : {earliest_utc_time() - 1ns, latest_utc_time() + 1ns}) {
    e.state().accounts[kOwner].sessions = {
        FocusSession{"s", kOwner, "Word", "Doc", t, t, "2024-05-01", false}};
    std::lock_guard lock(e.tracker->mutex());
    EXPECT_EQ(save_store(*e.tracker),
              "No se pudo guardar la actividad local: date-time outside the years 0001 to 9999");
    EXPECT_EQ(e.saved_file(), before);
  }
}

TEST(StoreSave, PathWithoutFolderIsRefused) {
  fakes::MemoryFiles files;
  fakes::FakeClock clock;
  fakes::SeqRandom random;
  ActivityTracker tracker("activity-v2.json", {}, files, clock, random);
  std::lock_guard lock(tracker.mutex());
  EXPECT_EQ(save_store(tracker), "No se pudo guardar la actividad local: Directorio no válido");
  EXPECT_EQ(files.writes, 0);
}

}  // namespace store_test
}  // namespace corvantis::activity
