#include "tracker.h"

#include <utility>

namespace corvantis::activity {

ActivityTracker::ActivityTracker(std::filesystem::path store_path, DiskData data,
                                 DurableFile& files, Clock& clock, RandomSource& random)
    : store_path_(std::move(store_path)), files_(files), clock_(clock), random_(random) {
  state_.accounts = std::move(data.accounts);
}

Account& account_for(TrackerState& state, const std::string& owner_id) {
  return state.accounts.try_emplace(owner_id).first->second;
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
  state.away.forget();
  if (new_owner) {
    state.capture_paused = account_for(state, *new_owner).paused;
  } else {
    state.capture_paused = true;
  }
}

}  // namespace corvantis::activity
