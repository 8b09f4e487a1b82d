#include "commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <variant>

#include "archive.h"
#include "away_commands.h"
#include "command_args.h"
#include "private_titles.h"
#include "store.h"
#include "uuid.h"

namespace corvantis::activity {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr const char* kInvalidOwner = "Cuenta de captura no válida";
constexpr const char* kStaleContext = "Contexto de captura caducado";
constexpr const char* kStaleGeneration = "Transición de cuenta caducada";

// --- shared pieces -----------------------------------------------------------------------------

bool owner_matches(const TrackerState& st, const std::string& owner_id) {
  return st.current_owner && *st.current_owner == owner_id;
}

const Account* current_account(const TrackerState& st) {
  if (!st.current_owner) return nullptr;
  const auto it = st.accounts.find(*st.current_owner);
  return it == st.accounts.end() ? nullptr : &it->second;
}

ojson sessions_newest_first(const TrackerState& st, bool with_active) {
  ojson out = ojson::array();
  const Account* account = current_account(st);
  if (!account) return out;
  if (with_active && st.active_session) out.push_back(session_to_json(*st.active_session));
  for (auto it = account->sessions.rbegin(); it != account->sessions.rend(); ++it) {
    out.push_back(session_to_json(*it));
  }
  return out;
}

std::set<std::string> known_apps(const Account& account) {
  std::set<std::string> all = account.detected_apps;
  all.insert(account.allowed_apps.begin(), account.allowed_apps.end());
  return all;
}

CommandOutcome saved(ActivityTracker& tracker, ojson result) {
  if (auto err = save_store(tracker)) return CommandOutcome::reject(*err);
  return CommandOutcome::success(std::move(result));
}

// --- the commands ------------------------------------------------------------------------------

CommandOutcome begin_capture_context(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  switch_owner(st, std::nullopt);
  st.accepted_generation = 0;
  st.context_token = new_uuid_v4(tracker.random());
  return saved(tracker, *st.context_token);
}

CommandOutcome set_capture_owner(ActivityTracker& tracker, CommandArgs& args) {
  bool owner_ok = false;
  const auto owner = args.optional_text("ownerId", owner_ok);
  const auto generation = args.unsigned64("generation");
  const auto token = args.text("contextToken");
  if (args.failed()) return args.rejection();
  if (owner && !is_uuid_text(*owner)) return CommandOutcome::reject(kInvalidOwner);

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!st.context_token || *st.context_token != *token)
    return CommandOutcome::reject(kStaleContext);
  if (*generation < st.accepted_generation) return CommandOutcome::reject(kStaleGeneration);
  st.accepted_generation = *generation;
  switch_owner(st, owner);
  return saved(tracker, nullptr);
}

CommandOutcome can_sync_session(ActivityTracker& tracker, CommandArgs& args) {
  const auto id = args.text("id");
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (st.capture_paused || !owner_matches(st, *owner)) return CommandOutcome::success(false);
  const Account* account = current_account(st);
  if (!account || !account->onboarding_completed) return CommandOutcome::success(false);
  const auto& unsent = unsent_positions(session_index_for(st, *owner), account->sessions);
  const bool ok = std::any_of(unsent.begin(), unsent.end(), [&](std::size_t i) {
    const FocusSession& s = account->sessions[i];
    return s.id == *id && account->allowed_apps.contains(s.app_name);
  });
  return CommandOutcome::success(ok);
}

CommandOutcome mark_session_synced(ActivityTracker& tracker, CommandArgs& args) {
  const auto id = args.text("id");
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  const auto it = st.accounts.find(*owner);
  if (it == st.accounts.end()) return CommandOutcome::success(false);
  auto& sessions = it->second.sessions;
  const auto matches = [&](const FocusSession& x) { return x.id == *id && x.owner_id == *owner; };
  // The upload pass marks unsent sessions; a session marked twice is found the long way.
  const auto& unsent = unsent_positions(session_index_for(st, *owner), sessions);
  const auto hit = std::find_if(unsent.begin(), unsent.end(),
                                [&](std::size_t i) { return matches(sessions[i]); });
  FocusSession* s = nullptr;
  if (hit != unsent.end()) {
    s = &sessions[*hit];
  } else if (const auto x = std::find_if(sessions.begin(), sessions.end(), matches);
             x != sessions.end()) {
    s = &*x;
  }
  if (s == nullptr) return CommandOutcome::success(false);
  s->synced = true;
  return saved(tracker, true);
}

CommandOutcome get_focus_sessions(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  return CommandOutcome::success(sessions_newest_first(tracker.state(), true));
}

CommandOutcome get_completed_sessions(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  return CommandOutcome::success(sessions_newest_first(tracker.state(), false));
}

// A YYYY-MM-DD argument naming a day of the calendar.
std::optional<std::string> date_arg(CommandArgs& args, const char* key, bool optional = false) {
  bool ok = true;
  auto text = optional ? args.optional_text(key, ok) : args.text(key);
  if (!text) return text;
  const auto& d = *text;
  if (is_calendar_date(d) && !d.starts_with("0000")) return text;
  args.reject(key, "invalid value: " + describe_json_value(d) + ", expected a date YYYY-MM-DD");
  return std::nullopt;
}

// Newest first: work date, then start; a list of `live` sessions keeps its own order.
bool newer(const FocusSession& a, const FocusSession& b) {
  if (a.work_date != b.work_date) return a.work_date > b.work_date;
  return a.started_at > b.started_at;
}

CommandOutcome get_focus_sessions_between(ActivityTracker& tracker, CommandArgs& args) {
  const auto from = date_arg(args, "fromDate");
  const auto to = date_arg(args, "toDate");
  if (args.failed()) return args.rejection();

  std::vector<FocusSession> live;
  std::string owner;
  {
    std::lock_guard lock(tracker.mutex());
    TrackerState& st = tracker.state();
    const Account* account = current_account(st);
    if (!account) return CommandOutcome::success(ojson::array());
    owner = *st.current_owner;
    const auto in_range = [&](const FocusSession& s) {
      return s.work_date >= *from && s.work_date <= *to;
    };
    if (st.active_session && in_range(*st.active_session)) live.push_back(*st.active_session);
    for (const std::size_t i : positions_between(session_index_for(st, owner), *from, *to)) {
      live.push_back(account->sessions[i]);
    }
  }

  std::vector<FocusSession> archived = archived_sessions_between(tracker, owner, *from, *to);
  std::unordered_set<std::string_view> live_ids;
  for (const auto& s : live) live_ids.insert(s.id);
  std::erase_if(archived, [&](const FocusSession& s) { return live_ids.contains(s.id); });

  ojson out = ojson::array();
  auto a = live.begin();
  auto b = archived.begin();
  while (a != live.end() || b != archived.end()) {
    const bool take_archived = a == live.end() || (b != archived.end() && newer(*b, *a));
    out.push_back(session_to_json(take_archived ? *b++ : *a++));
  }
  return CommandOutcome::success(std::move(out));
}

CommandOutcome get_session_work_dates(ActivityTracker& tracker, CommandArgs& args) {
  const auto before = date_arg(args, "beforeDate", true);
  const auto limit = args.unsigned64("limit");
  if (!args.failed() && (*limit < 1 || *limit > 366)) {
    args.reject("limit", "invalid value: integer `" + std::to_string(*limit) +
                             "`, expected a number from 1 to 366");
  }
  if (args.failed()) return args.rejection();

  const auto wanted = [&](const std::string& date) { return !before || date < *before; };
  std::set<std::string, std::greater<>> dates;
  const auto keep = [&](const std::string& date) {
    if (!wanted(date)) return;
    dates.insert(date);
    if (dates.size() > *limit) dates.erase(std::prev(dates.end()));
  };
  std::string owner;
  {
    std::lock_guard lock(tracker.mutex());
    TrackerState& st = tracker.state();
    if (!current_account(st)) return CommandOutcome::success(ojson::array());
    owner = *st.current_owner;
    if (st.active_session) keep(st.active_session->work_date);
    const auto& by_date = session_index_for(st, owner).by_date;
    auto it = before ? by_date.lower_bound(*before) : by_date.end();
    for (std::size_t n = 0; it != by_date.begin() && n < *limit; ++n) keep((--it)->first);
  }
  survey_archives(tracker);
  {
    std::lock_guard lock(tracker.mutex());
    for (const auto& [year, entry] : tracker.state().archives.years) {
      const auto found = entry.dates.find(owner);
      if (found == entry.dates.end()) continue;
      const auto& held = found->second;
      auto it = before ? held.lower_bound(*before) : held.end();
      for (std::size_t n = 0; it != held.begin() && n < *limit; ++n) keep(*--it);
    }
  }
  ojson out = ojson::array();
  for (const auto& date : dates) out.push_back(date);
  return CommandOutcome::success(std::move(out));
}

CommandOutcome get_unsent_sessions(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  ojson out = ojson::array();
  const Account* account = current_account(st);
  if (!account) return CommandOutcome::success(std::move(out));
  const auto& unsent =
      unsent_positions(session_index_for(st, *st.current_owner), account->sessions);
  for (auto it = unsent.rbegin(); it != unsent.rend(); ++it) {
    out.push_back(session_to_json(account->sessions[*it]));
  }
  return CommandOutcome::success(std::move(out));
}

CommandOutcome get_capture_status(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  const Account* account = current_account(st);
  std::size_t pending = 0;
  if (account)
    pending = unsent_positions(session_index_for(st, *st.current_owner), account->sessions).size();
  ojson status = ojson::object();
  status["paused"] = st.capture_paused;
  status["idle"] = st.user_idle;
  status["pending"] = pending;
  status["onboarding_completed"] = account != nullptr && account->onboarding_completed;
  const auto& error = st.last_save_error ? st.last_save_error : st.archives.error;
  status["error"] = error ? ojson(*error) : ojson(nullptr);
  return CommandOutcome::success(std::move(status));
}

CommandOutcome get_detected_apps(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  ojson out = ojson::array();
  if (const Account* account = current_account(tracker.state())) {
    for (const auto& name : known_apps(*account)) out.push_back(name);
  }
  return CommandOutcome::success(std::move(out));
}

CommandOutcome get_ignored_apps(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  ojson out = ojson::array();
  if (const Account* account = current_account(tracker.state())) {
    for (const auto& name : known_apps(*account)) {
      if (!account->allowed_apps.contains(name)) out.push_back(name);
    }
  }
  return CommandOutcome::success(std::move(out));
}

CommandOutcome set_app_ignored(ActivityTracker& tracker, CommandArgs& args) {
  const auto app = args.text("appName");
  const auto ignored = args.boolean("ignored");
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!owner_matches(st, *owner)) return CommandOutcome::reject(kOwnerChanged);
  Account& account = account_for(st, *owner);

  if (!*ignored) {
    // Allowing widens capture, so a failed save puts the lists back as they were.
    const auto detected_before = account.detected_apps;
    const auto allowed_before = account.allowed_apps;
    account.detected_apps.insert(*app);
    account.allowed_apps.insert(*app);
    if (auto err = save_store(tracker)) {
      account.detected_apps = detected_before;
      account.allowed_apps = allowed_before;
      return CommandOutcome::reject(*err);
    }
    return CommandOutcome::success(0);
  }

  account.detected_apps.insert(*app);
  account.allowed_apps.erase(*app);
  const auto removed = std::erase_if(
      account.sessions, [&](const FocusSession& s) { return !s.synced && s.app_name == *app; });
  if (removed != 0) forget_session_index(st, *owner);
  if (st.active_session && st.active_session->app_name == *app) st.active_session.reset();
  return saved(tracker, removed);
}

CommandOutcome get_onboarding_completed(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  const Account* account = current_account(tracker.state());
  return CommandOutcome::success(account != nullptr && account->onboarding_completed);
}

CommandOutcome complete_onboarding(ActivityTracker& tracker, CommandArgs& args) {
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!owner_matches(st, *owner)) return CommandOutcome::reject(kOwnerChanged);
  Account& account = account_for(st, *owner);
  account.onboarding_completed = true;
  if (auto err = save_store(tracker)) {
    account.onboarding_completed = false;
    return CommandOutcome::reject(*err);
  }
  return CommandOutcome::success(nullptr);
}

CommandOutcome discard_all_unsynced(ActivityTracker& tracker, CommandArgs& args) {
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!owner_matches(st, *owner)) return CommandOutcome::reject(kOwnerChanged);
  st.active_session.reset();
  std::erase_if(account_for(st, *owner).sessions, [](const FocusSession& s) { return !s.synced; });
  forget_session_index(st, *owner);
  return saved(tracker, nullptr);
}

CommandOutcome set_paused(ActivityTracker& tracker, CommandArgs& args, bool paused) {
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!owner_matches(st, *owner)) return CommandOutcome::reject(kOwnerChanged);
  close_active_session(st);
  st.away.forget();
  Account& account = account_for(st, *owner);
  st.capture_paused = paused;
  account.paused = paused;
  if (auto err = save_store(tracker)) {
    // Resuming widens capture: without a saved record of it, capture stays paused.
    if (!paused) {
      st.capture_paused = true;
      account.paused = true;
    }
    return CommandOutcome::reject(*err);
  }
  return CommandOutcome::success(nullptr);
}

CommandOutcome pause_sync(ActivityTracker& tracker, CommandArgs& args) {
  return set_paused(tracker, args, true);
}
CommandOutcome resume_sync(ActivityTracker& tracker, CommandArgs& args) {
  return set_paused(tracker, args, false);
}

CommandOutcome get_private_titles(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  ojson out = ojson::array();
  if (const Account* account = current_account(tracker.state())) {
    for (const auto& word : account->private_titles) out.push_back(word);
  }
  return CommandOutcome::success(std::move(out));
}

CommandOutcome set_private_titles(ActivityTracker& tracker, CommandArgs& args) {
  const auto titles = args.text_list("titles");
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!owner_matches(st, *owner)) return CommandOutcome::reject(kOwnerChanged);
  auto normalized = normalize_private_titles(*titles);
  if (auto* fault = std::get_if<std::string>(&normalized)) return CommandOutcome::reject(*fault);
  Account& account = account_for(st, *owner);

  std::vector<std::string> previous = std::move(account.private_titles);
  account.private_titles = std::move(std::get<std::vector<std::string>>(normalized));
  const PrivateTitleMatcher matcher(account.private_titles);
  std::optional<FocusSession> dropped_active;
  if (st.active_session && matcher.matches(st.active_session->window_title)) {
    dropped_active = std::move(st.active_session);
    st.active_session.reset();
  }
  // The deleted sessions are kept aside (with their places) only until the save has answered.
  std::vector<std::pair<std::size_t, FocusSession>> deleted;
  auto& sessions = account.sessions;
  if (!matcher.empty()) {
    // Only the unsent sessions are looked at, through the index: a long history costs nothing.
    std::vector<std::size_t> doomed;
    for (const std::size_t i : unsent_positions(session_index_for(st, *owner), sessions)) {
      if (matcher.matches(sessions[i].window_title)) doomed.push_back(i);
    }
    if (!doomed.empty()) {
      std::sort(doomed.begin(), doomed.end());
      auto next = doomed.begin();
      std::size_t kept = 0;
      for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (next != doomed.end() && *next == i) {
          deleted.emplace_back(i, std::move(sessions[i]));
          ++next;
        } else {
          if (kept != i) sessions[kept] = std::move(sessions[i]);
          ++kept;
        }
      }
      sessions.resize(kept);
      forget_session_index(st, *owner);
    }
  }

  if (auto err = save_store(tracker)) {
    account.private_titles = std::move(previous);
    if (dropped_active) st.active_session = std::move(dropped_active);
    // Merged back in one pass, each to its old place.
    std::vector<FocusSession> restored;
    restored.reserve(account.sessions.size() + deleted.size());
    auto next_deleted = deleted.begin();
    for (auto& session : account.sessions) {
      while (next_deleted != deleted.end() && next_deleted->first == restored.size()) {
        restored.push_back(std::move(next_deleted++->second));
      }
      restored.push_back(std::move(session));
    }
    for (; next_deleted != deleted.end(); ++next_deleted) {
      restored.push_back(std::move(next_deleted->second));
    }
    account.sessions = std::move(restored);
    if (!deleted.empty()) forget_session_index(st, *owner);
    return CommandOutcome::reject(*err);
  }
  return CommandOutcome::success(deleted.size());
}

struct Command {
  std::string_view name;
  CommandOutcome (*run)(ActivityTracker&, CommandArgs&);
};

constexpr std::array<Command, 22> kCommands = {{
    {"begin_capture_context", begin_capture_context},
    {"set_capture_owner", set_capture_owner},
    {"can_sync_session", can_sync_session},
    {"mark_session_synced", mark_session_synced},
    {"get_focus_sessions", get_focus_sessions},
    {"get_completed_sessions", get_completed_sessions},
    {"get_capture_status", get_capture_status},
    {"get_detected_apps", get_detected_apps},
    {"get_ignored_apps", get_ignored_apps},
    {"set_app_ignored", set_app_ignored},
    {"get_onboarding_completed", get_onboarding_completed},
    {"complete_onboarding", complete_onboarding},
    {"discard_all_unsynced", discard_all_unsynced},
    {"pause_sync", pause_sync},
    {"resume_sync", resume_sync},
    {"get_focus_sessions_between", get_focus_sessions_between},
    {"get_session_work_dates", get_session_work_dates},
    {"get_unsent_sessions", get_unsent_sessions},
    {"get_private_titles", get_private_titles},
    {"set_private_titles", set_private_titles},
    {"get_away_periods", get_away_periods},
    {"dismiss_away_period", dismiss_away_period},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

ojson session_to_json(const FocusSession& s) {
  ojson o = ojson::object();
  o["id"] = s.id;
  o["owner_id"] = s.owner_id;
  o["app_name"] = s.app_name;
  o["window_title"] = s.window_title;
  o["started_at"] = format_utc(s.started_at);
  o["ended_at"] = format_utc(s.ended_at);
  o["work_date"] = s.work_date;
  o["synced"] = s.synced;
  return o;
}

bool is_engine_command(std::string_view name) {
  return find_command(name) != nullptr;
}

CommandOutcome dispatch_command(ActivityTracker& tracker, std::string_view name, const json& args) {
  const Command* command = find_command(name);
  if (!command) return CommandOutcome::reject("Command " + std::string(name) + " not found");
  CommandArgs decoder(name, args);
  return command->run(tracker, decoder);
}

}  // namespace corvantis::activity
