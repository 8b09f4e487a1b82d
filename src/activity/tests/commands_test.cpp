#include <gtest/gtest.h>

#include "activity/commands.h"
#include "activity/sampling.h"
#include "fakes.h"

namespace corvantis::activity {
namespace commands_test {

using namespace std::chrono;
using json = nlohmann::json;
using fakes::at;
using fakes::Engine;
using fakes::kOtherOwner;
using fakes::kOwner;

constexpr const char* kSaveError =
    "No se pudo guardar la actividad local: Disk quota exceeded (os error 122)";

FocusSession stored(const char* id, const char* app, bool synced, const char* owner = kOwner) {
  return {id,           owner, app, "t", at("2024-05-01T10:00:00Z"), at("2024-05-01T10:01:00Z"),
          "2024-05-01", synced};
}

void start_session(Engine& e, const char* app, seconds length) {
  const UtcTime t0 = e.clock.t;
  run_sample(*e.tracker, ForegroundWindow{app, "Doc"}, t0, 0.0);
  for (seconds s = 2s; s <= length; s += 2s) {
    run_sample(*e.tracker, ForegroundWindow{app, "Doc"}, t0 + s, 0.0);
  }
  e.clock.t = t0 + length;
}

TEST(Dispatch, RejectionTexts) {
  const struct {
    const char* name;
    json args;
    const char* text;
  } cases[] = {
      {"get_capture_statuss", json::object(), "Command get_capture_statuss not found"},
      {"Get_Capture_Status", json::object(), "Command Get_Capture_Status not found"},
      {"plugin:deep-link|register", json::object(), "Command plugin:deep-link|register not found"},
      {"pause_sync", json::object(),
       "invalid args `ownerId` for command `pause_sync`: command pause_sync missing required key "
       "ownerId"},
      {"set_app_ignored",
       {{"appName", "Word"}, {"ignored", true}, {"owner_id", kOwner}},
       "invalid args `ownerId` for command `set_app_ignored`: command set_app_ignored missing "
       "required key ownerId"},
      {"set_app_ignored",
       {{"appName", "Word"}, {"ignored", "true"}, {"ownerId", kOwner}},
       "invalid args `ignored` for command `set_app_ignored`: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_app_ignored",
       {{"ignored", 1}},
       "invalid args `appName` for command `set_app_ignored`: command set_app_ignored missing "
       "required key appName"},
      {"set_app_ignored",
       {{"appName", nullptr}, {"ignored", 1}},
       "invalid args `appName` for command `set_app_ignored`: invalid type: null, expected a "
       "string"},
      {"set_capture_owner",
       {{"ownerId", nullptr}, {"generation", -1}, {"contextToken", "t"}},
       "invalid args `generation` for command `set_capture_owner`: invalid value: integer `-1`, "
       "expected u64"},
      {"set_capture_owner",
       {{"generation", 1.5}, {"contextToken", "t"}},
       "invalid args `generation` for command `set_capture_owner`: invalid type: floating point "
       "`1.5`, expected u64"},
      {"set_capture_owner",
       {{"generation", "1"}, {"contextToken", "t"}},
       "invalid args `generation` for command `set_capture_owner`: invalid type: string \"1\", "
       "expected u64"},
      {"set_capture_owner",
       {{"ownerId", 7}, {"generation", "x"}},
       "invalid args `ownerId` for command `set_capture_owner`: invalid type: integer `7`, "
       "expected a string"},
      {"set_capture_owner",
       {{"generation", 1}},
       "invalid args `contextToken` for command `set_capture_owner`: command set_capture_owner "
       "missing required key contextToken"},
      {"set_capture_owner",
       {{"ownerId", "abc"}, {"generation", 1}, {"contextToken", "stale"}},
       "Cuenta de captura no válida"},
      {"can_sync_session",
       {{"id", json::array()}, {"ownerId", kOwner}},
       "invalid args `id` for command `can_sync_session`: invalid type: sequence, expected a "
       "string"},
      {"mark_session_synced", json::array({1, 2}),
       "invalid args `id` for command `mark_session_synced`: command mark_session_synced missing "
       "required key id"},
      {"complete_onboarding", "text",
       "invalid args `ownerId` for command `complete_onboarding`: command complete_onboarding "
       "missing required key ownerId"},
  };
  for (const auto& c : cases) {
    Engine e;
    EXPECT_EQ(e.rejected(c.name, c.args), c.text) << c.name << " " << c.args.dump();
    EXPECT_FALSE(e.state().context_token);
    EXPECT_EQ(e.files.writes, 0);
  }
}

TEST(Dispatch, AcceptsExtraKeysLargestGenerationAndNonObjectArgsForArgumentlessCommands) {
  Engine e;
  EXPECT_TRUE(e.ok("get_capture_status", {{"extra", 1}})["paused"].get<bool>());
  EXPECT_EQ(e.ok("get_focus_sessions", nullptr), json::array());
  EXPECT_TRUE(is_engine_command("resume_sync"));
  EXPECT_FALSE(is_engine_command("plugin:event|listen"));
  e.begin();
  EXPECT_TRUE(
      e.call("set_capture_owner", {{"ownerId", nullptr},
                                   {"generation", std::numeric_limits<std::uint64_t>::max()},
                                   {"contextToken", e.token}})
          .ok);
  EXPECT_EQ(e.state().accepted_generation, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(
      e.rejected("set_capture_owner",
                 json::parse(R"({"generation":18446744073709551616,"contextToken":"x"})")),
      "invalid args `generation` for command `set_capture_owner`: invalid type: floating point "
      "`1.8446744073709552e+19`, expected u64");
}

TEST(Dispatch, CapturesStatusKeysInRecordOrder) {
  Engine e;
  e.bind();
  start_session(e, "Word", 8s);
  EXPECT_EQ(
      e.ok("get_capture_status").dump(),
      R"({"paused":false,"idle":false,"pending":0,"onboarding_completed":true,"error":null})");
  const auto sessions = e.ok("get_focus_sessions");
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : sessions[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "owner_id", "app_name", "window_title",
                                            "started_at", "ended_at", "work_date", "synced"}));
  EXPECT_EQ(sessions[0]["started_at"], "2024-05-01T12:00:00Z");
}

TEST(Handshake, TokensAndGenerations) {
  Engine e;
  EXPECT_EQ(e.rejected("set_capture_owner",
                       {{"ownerId", kOwner}, {"generation", 1}, {"contextToken", "x"}}),
            "Contexto de captura caducado");

  e.begin();
  const std::string first = e.token;
  e.begin();
  EXPECT_NE(first, e.token);
  EXPECT_EQ(e.token.size(), 36u);
  EXPECT_EQ(e.rejected("set_capture_owner",
                       {{"ownerId", kOwner}, {"generation", 1}, {"contextToken", first}}),
            "Contexto de captura caducado");
  EXPECT_FALSE(e.state().current_owner);

  const auto set = [&](json owner, std::uint64_t generation) {
    return e.call("set_capture_owner",
                  {{"ownerId", owner}, {"generation", generation}, {"contextToken", e.token}});
  };
  EXPECT_TRUE(set(kOwner, 3).ok);
  EXPECT_TRUE(set(kOwner, 3).ok);
  EXPECT_EQ(set(nullptr, 2).value, "Transición de cuenta caducada");
  EXPECT_EQ(e.state().current_owner, kOwner);
  EXPECT_TRUE(e.call("set_capture_owner", {{"generation", 3}, {"contextToken", e.token}}).ok);
  EXPECT_FALSE(e.state().current_owner);
  EXPECT_TRUE(e.state().capture_paused);

  e.begin();
  EXPECT_EQ(e.state().accepted_generation, 0u);
  EXPECT_TRUE(set(kOwner, 0).ok);
}

TEST(Handshake, OwnerFormsAreStoredExactly) {
  Engine e;
  e.begin();
  const std::string forms[] = {
      "6f1c2d3e4a5b4c6d8e7f901234567890", "6F1C2D3E-4A5B-4C6D-8E7F-901234567890", kOwner,
      "{6f1c2d3e-4a5b-4c6d-8e7f-901234567890}", "urn:uuid:6f1c2d3e-4a5b-4c6d-8e7f-901234567890"};
  for (const auto& owner : forms) {
    ASSERT_TRUE(e.set_owner(owner).ok) << owner;
    EXPECT_EQ(e.state().current_owner, owner);
  }
  EXPECT_EQ(e.state().accounts.size(), 5u) << "each spelling is its own account";
  EXPECT_EQ(e.set_owner("6f1c2d3e-4a5b-4c6d-8e7f-9012345678").value, "Cuenta de captura no válida");
  EXPECT_EQ(e.state().current_owner, forms[4]);
}

TEST(Handshake, SwitchingOwnersClosesTheSessionOnlyOnChange) {
  Engine e;
  e.bind();
  start_session(e, "Word", 20s);
  const int writes = e.files.writes;
  ASSERT_TRUE(e.set_owner(kOwner).ok);
  EXPECT_TRUE(e.state().active_session) << "binding the bound owner closes nothing";
  EXPECT_EQ(e.files.writes, writes + 1);

  e.begin();
  EXPECT_FALSE(e.state().current_owner);
  EXPECT_FALSE(e.state().active_session);
  ASSERT_EQ(e.account().sessions.size(), 1u);
  EXPECT_EQ(
      whole_seconds_between(e.account().sessions[0].started_at, e.account().sessions[0].ended_at),
      20);
  EXPECT_EQ(e.saved_data().accounts.at(kOwner).sessions.size(), 1u);
}

TEST(OwnerCommands, RejectAnotherOwner) {
  Engine e;
  for (const char* name :
       {"complete_onboarding", "discard_all_unsynced", "pause_sync", "resume_sync"}) {
    EXPECT_EQ(e.rejected(name, {{"ownerId", kOwner}}), "La cuenta de captura cambió") << name;
  }
  e.bind();
  for (const char* name :
       {"complete_onboarding", "discard_all_unsynced", "pause_sync", "resume_sync"}) {
    EXPECT_EQ(e.rejected(name, {{"ownerId", kOtherOwner}}), "La cuenta de captura cambió") << name;
    EXPECT_EQ(e.rejected(name, {{"ownerId", "6F1C2D3E-4A5B-4C6D-8E7F-901234567890"}}),
              "La cuenta de captura cambió");
  }
  EXPECT_EQ(e.rejected("set_app_ignored",
                       {{"appName", "X"}, {"ignored", false}, {"ownerId", kOtherOwner}}),
            "La cuenta de captura cambió");
  EXPECT_FALSE(e.account().allowed_apps.contains("X"));
  EXPECT_FALSE(e.state().capture_paused);
}

TEST(OwnerCommands, FailedSavesUndoOnlyWhatWidensCapture) {
  Engine e;
  e.bind();
  e.account().sessions = {stored("u1", "Word", false), stored("s1", "Word", true)};
  e.files.write_error = "Disk quota exceeded (os error 122)";

  EXPECT_EQ(e.rejected("set_app_ignored",
                       {{"appName", "Excel"}, {"ignored", false}, {"ownerId", kOwner}}),
            kSaveError);
  EXPECT_FALSE(e.account().allowed_apps.contains("Excel"));
  EXPECT_FALSE(e.account().detected_apps.contains("Excel"));

  EXPECT_EQ(e.rejected("mark_session_synced", {{"id", "u1"}, {"ownerId", kOwner}}), kSaveError);
  EXPECT_TRUE(e.account().sessions[0].synced);
  e.account().sessions[0].synced = false;

  EXPECT_EQ(
      e.rejected("set_app_ignored", {{"appName", "Word"}, {"ignored", true}, {"ownerId", kOwner}}),
      kSaveError);
  EXPECT_FALSE(e.account().allowed_apps.contains("Word"));
  EXPECT_EQ(e.account().sessions.size(), 1u);

  EXPECT_EQ(e.rejected("pause_sync", {{"ownerId", kOwner}}), kSaveError);
  EXPECT_TRUE(e.ok("get_capture_status")["paused"].get<bool>());
  EXPECT_TRUE(e.account().paused);

  e.files.write_error.reset();
  e.ok("resume_sync", {{"ownerId", kOwner}});
  e.account().onboarding_completed = false;
  e.files.write_error = "Disk quota exceeded (os error 122)";
  EXPECT_EQ(e.rejected("resume_sync", {{"ownerId", kOwner}}), kSaveError);
  EXPECT_TRUE(e.ok("get_capture_status")["paused"].get<bool>());
  EXPECT_TRUE(e.account().paused);

  EXPECT_EQ(e.rejected("complete_onboarding", {{"ownerId", kOwner}}), kSaveError);
  EXPECT_FALSE(e.ok("get_onboarding_completed").get<bool>());

  EXPECT_EQ(e.rejected("discard_all_unsynced", {{"ownerId", kOwner}}), kSaveError);
  EXPECT_TRUE(e.account().sessions.empty() || e.account().sessions[0].synced);

  const std::string old_token = e.token;
  EXPECT_EQ(e.rejected("begin_capture_context"), kSaveError);
  EXPECT_FALSE(e.state().current_owner);
  ASSERT_TRUE(e.state().context_token);
  EXPECT_NE(*e.state().context_token, old_token);

  e.token = *e.state().context_token;
  EXPECT_EQ(e.set_owner(kOtherOwner).value, kSaveError);
  EXPECT_EQ(e.state().current_owner, kOtherOwner);
  EXPECT_EQ(e.ok("get_capture_status")["error"], kSaveError);
}

TEST(OwnerCommands, SetAppIgnored) {
  Engine e;
  e.bind(kOwner, {"Word", "Excel"});
  e.account().sessions = {stored("u1", "Word", false), stored("s1", "Word", true),
                          stored("u2", "Word", false), stored("x1", "Excel", false)};
  start_session(e, "Word", 4s);
  EXPECT_EQ(e.ok("set_app_ignored", {{"appName", "Word"}, {"ignored", true}, {"ownerId", kOwner}}),
            2);
  EXPECT_FALSE(e.state().active_session);
  std::vector<std::string> ids;
  for (const auto& s : e.account().sessions) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "x1"}));
  EXPECT_EQ(e.ok("get_focus_sessions").size(), 2u);

  e.ok("set_app_ignored", {{"appName", "Zed"}, {"ignored", true}, {"ownerId", kOwner}});
  e.ok("set_app_ignored", {{"appName", "acrobat"}, {"ignored", false}, {"ownerId", kOwner}});
  EXPECT_EQ(e.ok("get_detected_apps"), json::array({"Excel", "Word", "Zed", "acrobat"}));
  EXPECT_EQ(e.ok("get_ignored_apps"), json::array({"Word", "Zed"}));
  EXPECT_EQ(e.saved_data().accounts.at(kOwner).allowed_apps,
            (std::set<std::string>{"Excel", "acrobat"}));
}

TEST(OwnerCommands, UploadBookkeeping) {
  Engine e;
  e.bind(kOwner, {"Word", "Excel"});
  e.account().sessions = {stored("u1", "Word", false), stored("s1", "Word", true),
                          stored("x1", "Excel", false)};
  const auto can = [&](const char* id, const char* owner = kOwner) {
    return e.ok("can_sync_session", {{"id", id}, {"ownerId", owner}}).get<bool>();
  };
  EXPECT_TRUE(can("u1"));
  EXPECT_FALSE(can("s1"));
  EXPECT_FALSE(can("nope"));
  EXPECT_FALSE(can("u1", kOtherOwner));
  e.ok("pause_sync", {{"ownerId", kOwner}});
  EXPECT_FALSE(can("u1"));
  e.ok("resume_sync", {{"ownerId", kOwner}});
  e.account().allowed_apps.erase("Excel");
  EXPECT_FALSE(can("x1"));
  e.account().onboarding_completed = false;
  EXPECT_FALSE(can("u1"));
  e.account().onboarding_completed = true;
  start_session(e, "Word", 6s);
  EXPECT_FALSE(can(e.state().active_session->id.c_str()));

  const int writes = e.files.writes;
  EXPECT_FALSE(e.ok("mark_session_synced", {{"id", "nope"}, {"ownerId", kOwner}}).get<bool>());
  EXPECT_FALSE(e.ok("mark_session_synced", {{"id", "u1"}, {"ownerId", kOtherOwner}}).get<bool>());
  EXPECT_EQ(e.files.writes, writes);
  EXPECT_TRUE(e.ok("mark_session_synced", {{"id", "u1"}, {"ownerId", kOwner}}).get<bool>());
  EXPECT_FALSE(can("u1"));

  // An account that is not bound can still be marked: uploads finish after a switch.
  e.state().accounts[kOtherOwner].sessions = {stored("o1", "Word", false, kOtherOwner)};
  EXPECT_TRUE(e.ok("mark_session_synced", {{"id", "o1"}, {"ownerId", kOtherOwner}}).get<bool>());
  EXPECT_TRUE(e.saved_data().accounts.at(kOtherOwner).sessions.at(0).synced);
}

TEST(OwnerCommands, ListsDiscardAndPause) {
  Engine e;
  EXPECT_EQ(e.ok("get_focus_sessions"), json::array());
  EXPECT_FALSE(e.ok("get_onboarding_completed").get<bool>());
  e.bind();
  e.account().sessions = {stored("old", "Word", true), stored("new", "Word", false)};
  start_session(e, "Word", 2s);
  const auto all = e.ok("get_focus_sessions");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], e.state().active_session->id);
  EXPECT_EQ(all[1]["id"], "new");
  EXPECT_EQ(all[2]["id"], "old");
  const auto done = e.ok("get_completed_sessions");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0]["id"], "new");
  EXPECT_EQ(e.ok("get_capture_status")["pending"], 1);

  e.ok("discard_all_unsynced", {{"ownerId", kOwner}});
  EXPECT_FALSE(e.state().active_session);
  EXPECT_EQ(e.ok("get_focus_sessions").size(), 1u);
  EXPECT_EQ(e.ok("get_focus_sessions")[0]["id"], "old");

  start_session(e, "Word", 6s);
  e.ok("pause_sync", {{"ownerId", kOwner}});
  EXPECT_FALSE(e.state().active_session);
  EXPECT_EQ(e.account().sessions.size(), 2u) << "pausing keeps the 6 s session";
  EXPECT_TRUE(e.saved_data().accounts.at(kOwner).paused);
  EXPECT_TRUE(e.ok("get_capture_status")["paused"].get<bool>());
}

}  // namespace commands_test
}  // namespace corvantis::activity
