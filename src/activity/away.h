#pragma once

// Away periods: when the owner comes back to the computer after a long stretch without input
// (idle, or a gap in sampling such as sleep), the stretch is kept so that the page can ask what
// the time was spent on. Pure rules over the tracker's state; the sampling step calls them with
// the tracker's lock held.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "model.h"
#include "ports.h"
#include "time.h"

namespace corvantis::activity {

struct TrackerState;

// The shortest stretch recorded. The shell takes its value from a build setting that only the
// end-to-end build may shorten.
inline constexpr std::int64_t kAwayMinimumSeconds = 300;
inline constexpr std::size_t kAwayPeriodsKept = 100;
inline constexpr std::int64_t kAwayRetentionSeconds = 14 * 24 * 60 * 60;

// What the sampling step remembers between samples to notice a return.
struct AwayWatch {
  // The start of the stretch without input seen so far: the last input, or the start of a gap.
  std::optional<UtcTime> since;
  // When the watch began (owner bound, capture resumed, onboarding done, a step of the wall
  // clock): no stretch starts before it, whatever the idle measure says about earlier input.
  std::optional<UtcTime> began;
  // The first sample after the latest gap in the stretch (the latest moment the computer can
  // have woken up), while that stretch lasts.
  std::optional<UtcTime> gap_ended;
  // Whether the last sample was past the session rule's idle cut, so that a gap right after it
  // continues the same stretch.
  bool past_idle_cut = false;
  std::int64_t minimum_seconds = kAwayMinimumSeconds;

  // Forgets the stretch in progress (owner change, pause); the minimum stays.
  void forget() {
    since.reset();
    began.reset();
    gap_ended.reset();
    past_idle_cut = false;
  }
  // Begins again at `now`: after a step of the wall clock, earlier times measure nothing.
  void restart(UtcTime now) {
    forget();
    since = now;
    began = now;
  }
};

// One sample's part: `gap_from` is the previous sample's time when sampling had stopped before
// this one. Records a period in the owner's account when the user came back after at least the
// minimum; returns whether it did. Nothing is watched while capture is paused or before
// onboarding is completed.
bool watch_away(TrackerState& state, RandomSource& random, UtcTime now,
                std::optional<UtcTime> gap_from, std::optional<double> idle_seconds);

// Adds a period in start order, then applies `trim_away_periods`.
void keep_away_period(Account& account, AwayPeriod period, UtcTime now);

// Puts the periods in start order, then drops those that started more than 14 days before `now`
// and all but the newest 100. Applied on load and before every save, to every account.
void trim_away_periods(Account& account, UtcTime now);

// Whether a period is still within the 14 days kept.
bool away_period_current(const AwayPeriod& period, UtcTime now);

}  // namespace corvantis::activity
