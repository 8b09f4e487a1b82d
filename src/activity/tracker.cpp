#include "tracker.h"

#include <utility>

namespace corvantis::activity {

ActivityTracker::ActivityTracker(std::filesystem::path store_path, DiskData data,
                                 DurableFile& files, Clock& clock, RandomSource& random)
    : store_path_(std::move(store_path)), files_(files), clock_(clock), random_(random) {
  state_.accounts = std::move(data.accounts);
  // Periods that grew old while the program was not running leave now, not at the next return.
  const UtcTime now = clock_.now();
  for (auto& [owner, account] : state_.accounts) trim_away_periods(account, now);
}

Account& account_for(TrackerState& state, const std::string& owner_id) {
  return state.accounts.try_emplace(owner_id).first->second;
}

SessionIndex& session_index_for(TrackerState& state, const std::string& owner_id) {
  SessionIndex& index = state.session_indexes[owner_id];
  const auto it = state.accounts.find(owner_id);
  static const std::vector<FocusSession> kNone;
  catch_up(index, it == state.accounts.end() ? kNone : it->second.sessions);
  return index;
}

void forget_session_index(TrackerState& state, const std::string& owner_id) {
  state.session_indexes.erase(owner_id);
}

void close_active_session(TrackerState& state) {
  if (!state.active_session) return;
  FocusSession session = std::move(*state.active_session);
  state.active_session.reset();
  if (whole_seconds_between(session.started_at, session.ended_at) < kMinimumSessionSeconds) return;
  // Copy the key first: `session` is moved from in the same expression.
  const std::string owner = session.owner_id;
  account_for(state, owner).sessions.push_back(std::move(session));
}

void switch_owner(TrackerState& state, const std::optional<std::string>& new_owner) {
  if (new_owner == state.current_owner) return;
  close_active_session(state);
  state.current_owner = new_owner;
  state.last_tick_at.reset();
  state.last_tick_monotonic.reset();
  state.away.forget();
  if (new_owner) {
    state.capture_paused = account_for(state, *new_owner).paused;
  } else {
    state.capture_paused = true;
  }
}

}  // namespace corvantis::activity
