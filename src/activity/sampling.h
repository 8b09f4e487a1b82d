#pragma once

#include <optional>
#include <string>

#include "ports.h"
#include "time.h"
#include "tracker.h"

namespace corvantis::activity {

inline constexpr double kIdleThresholdSeconds = 120.0;
inline constexpr std::int64_t kGapLimitSeconds = 10;
inline constexpr std::int64_t kSaveIntervalSeconds = 10;

// One sample applied to the tracker; takes the tracker's lock. Returns whether anything changed
// (the caller then emits `focus-changed`).
bool sampling_tick(ActivityTracker& tracker, const std::optional<ForegroundWindow>& window,
                   UtcTime now, const std::string& work_date, std::optional<double> idle_seconds,
                   std::optional<UtcDuration> monotonic = std::nullopt);

// The sampling thread's step: this program's own window counts as no window, the work date is
// taken from `now`, then `sampling_tick`. The lock is released when it returns.
bool run_sample(ActivityTracker& tracker, std::optional<ForegroundWindow> window, UtcTime now,
                std::optional<double> idle_seconds,
                std::optional<UtcDuration> monotonic = std::nullopt);

// "corvantis" / "corvantis-desktop", ASCII case-insensitive.
bool is_own_window(std::string_view app_name);

}  // namespace corvantis::activity
