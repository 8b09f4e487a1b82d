#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "archive_shelf.h"
#include "away.h"
#include "model.h"
#include "ports.h"
#include "session_index.h"
#include "time.h"

namespace corvantis::activity {

struct TrackerState {
  std::optional<std::string> current_owner;
  std::optional<std::string> context_token;
  std::optional<FocusSession> active_session;
  std::optional<std::string> last_save_error;
  std::map<std::string, Account> accounts;
  std::uint64_t accepted_generation = 0;
  std::optional<UtcTime> last_tick_at;
  // The monotonic reading of that tick, when the platform gives one (see `Clock::monotonic`).
  std::optional<UtcDuration> last_tick_monotonic;
  std::optional<UtcTime> last_saved_at;
  bool capture_paused = true;
  bool user_idle = false;
  // Derived from `accounts`, by owner; see session_index.h.
  std::map<std::string, SessionIndex> session_indexes;
  // The yearly archive files beside the store; see archive.h.
  ArchiveShelf archives;
  AwayWatch away;
};

// The capture engine's one shared object. Every reader and writer of `state()` holds `mutex()`
// for its whole work, saving included.
class ActivityTracker {
 public:
  ActivityTracker(std::filesystem::path store_path, DiskData data, DurableFile& files, Clock& clock,
                  RandomSource& random);
  ActivityTracker(const ActivityTracker&) = delete;
  ActivityTracker& operator=(const ActivityTracker&) = delete;

  const std::filesystem::path& store_path() const { return store_path_; }
  std::mutex& mutex() { return mutex_; }
  TrackerState& state() { return state_; }
  DurableFile& files() { return files_; }
  Clock& clock() { return clock_; }
  RandomSource& random() { return random_; }
  // The store text of the last save, kept so that the next save of a large store reuses its
  // memory instead of faulting in fresh pages. Guarded by `mutex()`.
  std::string& save_buffer() { return save_buffer_; }

 private:
  std::filesystem::path store_path_;
  std::mutex mutex_;
  TrackerState state_;
  DurableFile& files_;
  Clock& clock_;
  RandomSource& random_;
  std::string save_buffer_;
};

// The owner's account, inserting an empty one first when there is none.
Account& account_for(TrackerState& state, const std::string& owner_id);

// The owner's session index, brought up to date with the owner's stored sessions (empty when the
// owner has no account).
SessionIndex& session_index_for(TrackerState& state, const std::string& owner_id);

// To be called after sessions were removed from the owner's account.
void forget_session_index(TrackerState& state, const std::string& owner_id);

// Takes the session in progress out; keeps it in its owner's account when it lasted at least
// 5 whole seconds, drops it otherwise.
void close_active_session(TrackerState& state);

// Binds `new_owner` (none unbinds), closing the session in progress first when it changes.
void switch_owner(TrackerState& state, const std::optional<std::string>& new_owner);

}  // namespace corvantis::activity
