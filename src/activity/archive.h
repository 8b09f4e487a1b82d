#pragma once

// Yearly archive files beside the store. Sessions sent to the firm whose work date is more than
// 35 days old leave the store, which is rewritten every few seconds while capturing, for
// `<store name>-archive-<year>.json` (the store's own format, holding only the accounts'
// sessions). Nothing is deleted: the activity list reads the archives back for older dates.
//
// A move writes the archive first and the store after it, so a session is always in one of the
// two files; one found in both (an exit between the two writes) counts once and leaves the store
// at the next move. Unsent sessions never move. A damaged archive is reported and left as it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "tracker.h"

namespace corvantis::activity {

inline constexpr int kArchiveAfterDays = 35;
inline constexpr std::int64_t kArchivePassIntervalSeconds = 24 * 60 * 60;
// Work dates of earlier years (a clock that was never set) stay in the store.
inline constexpr int kFirstArchiveYear = 1970;
inline constexpr const char* kArchiveErrorPrefix = "No se pudo archivar la actividad antigua: ";
inline constexpr const char* kDamagedArchivePrefix =
    "Un archivo de actividad antigua no se pudo leer y se dejó como estaba: ";

std::filesystem::path archive_path(const std::filesystem::path& store_path, int year);

// The year of a work date written YYYY-MM-DD, when it is one an archive can hold.
std::optional<int> archive_year_of(std::string_view work_date);

// Whether the daily move is due (never run yet in this process, or a day since the last).
bool archive_pass_due(const TrackerState& state, UtcTime now);

// Moves the sent sessions of every account whose work date is more than 35 days before the work
// date of `now` into their yearly archives, then saves the store. The caller holds the lock.
void run_archive_pass(ActivityTracker& tracker, UtcTime now);

// Learns which archives exist and the work dates they hold, once per run. Reads the files without
// the lock; the caller must not hold it.
void survey_archives(ActivityTracker& tracker);

// The owner's archived sessions whose work date lies in [from, to], newest first (work date,
// then start). Reads the files without the lock; the caller must not hold it.
std::vector<FocusSession> archived_sessions_between(ActivityTracker& tracker,
                                                    const std::string& owner, std::string_view from,
                                                    std::string_view to);

}  // namespace corvantis::activity
