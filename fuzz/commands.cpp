// The command dispatcher with any command name and any arguments, one call per input line:
//   NAME ARGS-JSON
// The run starts from a bound owner with one allowed application and stored sessions, so the
// calls reach the owner's data. In argument texts "@owner", "@token" and "@session" stand for
// the bound owner, the current context token and a stored session id ("@away": a stored away
// period id). Two lines of their own
// switch the file layer: "!fail" makes writes fail (a full disk), "!ok" lets them through, and
// "!tick APP SECONDS" runs a sample of APP in front after SECONDS more.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "activity/sampling.h"
#include "activity/utf8.h"
#include "fuzz_support.h"

using namespace corvantis;
using json = nlohmann::json;

namespace {

constexpr const char* kOwner = "6f1c1f0e-3b7a-4c55-9d0e-2a7b8c9d0e1f";

struct Run {
  fuzz::MemoryFile files;
  fuzz::ManualClock clock;
  fuzz::CountingRandom random;
  std::unique_ptr<activity::ActivityTracker> tracker;
  std::string token;

  activity::CommandOutcome call(std::string_view name, const json& args) {
    auto outcome = activity::dispatch_command(*tracker, name, args);
    if (name == "begin_capture_context" && outcome.ok) token = outcome.value.get<std::string>();
    return outcome;
  }

  void tick(const std::string& app, std::int64_t seconds) {
    clock.time += std::chrono::seconds(seconds);
    activity::run_sample(*tracker, activity::ForegroundWindow{app, app + " - documento"},
                         clock.time, 1.0);
  }

  std::string any_session_id() {
    std::lock_guard lock(tracker->mutex());
    for (const auto& [key, account] : tracker->state().accounts) {
      if (!account.sessions.empty()) return account.sessions.back().id;
    }
    return "";
  }

  std::string any_away_id() {
    std::lock_guard lock(tracker->mutex());
    for (const auto& [key, account] : tracker->state().accounts) {
      if (!account.away_periods.empty()) return account.away_periods.back().id;
    }
    return "";
  }

  void substitute(json& v) {
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (s == "@owner")
        v = kOwner;
      else if (s == "@token")
        v = token;
      else if (s == "@session")
        v = any_session_id();
      else if (s == "@away")
        v = any_away_id();
    } else if (v.is_structured()) {
      for (auto& item : v) substitute(item);
    }
  }
};

std::optional<activity::Account> bound_account(activity::ActivityTracker& tracker) {
  std::lock_guard lock(tracker.mutex());
  const auto& st = tracker.state();
  if (!st.current_owner) return std::nullopt;
  const auto it = st.accounts.find(*st.current_owner);
  if (it == st.accounts.end()) return std::nullopt;
  return it->second;
}

// The parts of a failed save that must have been undone, by command. `before` is the bound
// owner's account before the call.
void check_rollback(activity::ActivityTracker& tracker, std::string_view name, const json& args,
                    const std::optional<activity::Account>& before) {
  if (name == "set_app_ignored" && args.value("ignored", true) == false) {
    fuzz::check(bound_account(tracker) == before, "allowing is undone when its save fails");
    return;
  }
  if (name == "set_private_titles") {
    fuzz::check(bound_account(tracker) == before,
                "private words and their deleted sessions come back when the save fails");
    return;
  }
  std::lock_guard lock(tracker.mutex());
  const auto& st = tracker.state();
  const auto account = st.accounts.find(kOwner);
  if (name == "complete_onboarding") {
    fuzz::check(account == st.accounts.end() || !account->second.onboarding_completed,
                "onboarding is undone when its save fails");
  } else if (name == "resume_sync") {
    fuzz::check(st.capture_paused, "a resume is undone when its save fails");
  } else if (name == "dismiss_away_period" && before) {
    fuzz::check(
        account != st.accounts.end() && account->second.away_periods == before->away_periods,
        "a dismissal is undone when its save fails");
  }
}

void start(Run& run) {
  auto loaded = activity::load_store_file(fuzz::kStorePath, run.files, run.clock, run.random);
  if (!loaded.tracker) fuzz::fail("an empty store loads");
  run.tracker = std::move(loaded.tracker);

  run.call("begin_capture_context", {});
  run.call("set_capture_owner",
           {{"ownerId", kOwner}, {"generation", 1}, {"contextToken", run.token}});
  run.call("complete_onboarding", {{"ownerId", kOwner}});
  run.call("set_app_ignored", {{"appName", "Word"}, {"ignored", false}, {"ownerId", kOwner}});
  for (int i = 0; i < 5; ++i) run.tick("Word", 2);
  run.tick("Excel", 2);
  for (int i = 0; i < 4; ++i) run.tick("Word", 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The starting state is built once and copied into every run, files and all.
  static Run* const prototype = [] {
    auto* run = new Run;
    start(*run);
    return run;
  }();
  Run run;
  run.files = prototype->files;
  run.clock.time = prototype->clock.time;
  run.token = prototype->token;
  run.random = prototype->random;
  run.tracker = std::make_unique<activity::ActivityTracker>(fuzz::kStorePath, activity::DiskData{},
                                                            run.files, run.clock, run.random);
  run.tracker->state() = prototype->tracker->state();

  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(input, line)) {
    if (line == "!fail" || line == "!ok") {
      run.files.fail_writes = line == "!fail";
      continue;
    }
    if (line.starts_with("!tick ")) {
      std::istringstream words(line.substr(6));
      std::string app;
      std::int64_t seconds = 2;
      words >> app >> seconds;
      run.tick(app, std::clamp<std::int64_t>(seconds, -100'000, 100'000));
      continue;
    }
    // The bridge hands over names and arguments parsed from JSON, so they are valid UTF-8.
    if (!activity::is_valid_utf8(line)) continue;
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    json args = json::object();
    if (space != std::string::npos) {
      args = json::parse(line.substr(space + 1), nullptr, false);
      if (args.is_discarded()) args = line.substr(space + 1);
    }
    run.substitute(args);

    const auto before = bound_account(*run.tracker);
    const auto outcome = run.call(name, args);
    // Every answer must cross the bridge as JSON text.
    (void)outcome.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    if (!outcome.ok) {
      fuzz::check(outcome.value.is_string(), "a rejection is a text");
      if (outcome.value.get<std::string>().starts_with(activity::kSaveErrorPrefix)) {
        check_rollback(*run.tracker, name, args, before);
      }
    }
    std::lock_guard lock(run.tracker->mutex());
    fuzz::check_tracker(*run.tracker, run.files, false);
  }
  std::lock_guard lock(run.tracker->mutex());
  fuzz::check_tracker(*run.tracker, run.files, true);
  return 0;
}
