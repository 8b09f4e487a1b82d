#include "away.h"

#include <algorithm>
#include <cmath>

#include "sampling.h"
#include "tracker.h"
#include "uuid.h"

namespace corvantis::activity {

namespace {

// The idle measure is read in whole seconds at a moment with a fraction, so the last input it
// points at wanders by up to a second between samples of a user who is away.
constexpr auto kInputTolerance = std::chrono::seconds(1);
// Idle values beyond this are no measure of anything; they are treated as unknown.
constexpr double kLongestIdleSeconds = 400.0 * 24 * 60 * 60;
// The first sample after a wake-up comes within one sampling period (2 s) of it; with the idle
// measure's whole seconds, an input this close to that sample may have woken the computer.
constexpr auto kWakeTolerance = std::chrono::seconds(5);

bool started_before(const AwayPeriod& a, const AwayPeriod& b) {
  return a.started_at < b.started_at;
}

}  // namespace

bool away_period_current(const AwayPeriod& period, UtcTime now) {
  return period.started_at >= now - std::chrono::seconds(kAwayRetentionSeconds);
}

void trim_away_periods(Account& account, UtcTime now) {
  auto& periods = account.away_periods;
  if (!std::is_sorted(periods.begin(), periods.end(), started_before)) {
    std::stable_sort(periods.begin(), periods.end(), started_before);
  }
  // Oldest first: what has grown too old sits at the front.
  auto keep_from = std::find_if(periods.begin(), periods.end(),
                                [&](const AwayPeriod& p) { return away_period_current(p, now); });
  if (periods.end() - keep_from > static_cast<std::ptrdiff_t>(kAwayPeriodsKept)) {
    keep_from = periods.end() - static_cast<std::ptrdiff_t>(kAwayPeriodsKept);
  }
  periods.erase(periods.begin(), keep_from);
}

void keep_away_period(Account& account, AwayPeriod period, UtcTime now) {
  auto& periods = account.away_periods;
  const auto at = std::upper_bound(
      periods.begin(), periods.end(), period.started_at,
      [](UtcTime start, const AwayPeriod& other) { return start < other.started_at; });
  periods.insert(at, std::move(period));
  trim_away_periods(account, now);
}

bool watch_away(TrackerState& st, RandomSource& random, UtcTime now,
                std::optional<UtcTime> gap_from, std::optional<double> idle_seconds) {
  AwayWatch& watch = st.away;
  if (!st.current_owner || st.capture_paused) {
    watch.forget();
    return false;
  }
  Account& account = account_for(st, *st.current_owner);
  if (!account.onboarding_completed) {
    watch.forget();
    return false;
  }

  // A gap begins at the last sample before it; when the user was already past the idle cut
  // then, the idle stretch and the gap are one.
  std::optional<UtcTime> start = watch.since;
  if (gap_from && *gap_from < now) {
    start = watch.past_idle_cut && watch.since ? std::min(*watch.since, *gap_from) : *gap_from;
    if (!watch.began) watch.began = *gap_from;
    watch.gap_ended = now;
  }

  const bool known = idle_seconds && std::isfinite(*idle_seconds) && *idle_seconds >= 0 &&
                     *idle_seconds <= kLongestIdleSeconds;
  if (!known) {
    watch.since = start;
    watch.past_idle_cut = false;
    return false;
  }

  const UtcTime last_input =
      now - std::chrono::seconds(static_cast<std::int64_t>(std::trunc(*idle_seconds)));
  watch.past_idle_cut = *idle_seconds >= kIdleThresholdSeconds;
  if (!start) {
    // The watch begins now: what came before belongs to no stretch of this owner's capture.
    watch.restart(now);
    return false;
  }
  if (watch.gap_ended && last_input < *watch.gap_ended - kWakeTolerance) {
    // The input came before the computer woke up: still away. X11's and the compositors' idle
    // clocks stop while the computer sleeps and run on from there after it wakes, so the time
    // they point at lies before the wake-up although the user was away all along.
    watch.since = start;
    return false;
  }
  // The Wayland roads read idle as 0 until the compositor's probe time has passed, so a stretch
  // first seems to begin at the samples during the probe; its start is the earliest last input
  // its samples report (within the watch).
  if (last_input < *start) start = watch.began ? std::max(last_input, *watch.began) : last_input;
  if (last_input <= *start + kInputTolerance) {
    watch.since = start;  // still away
    return false;
  }

  // Input came after the stretch began: the user is back since that input.
  watch.since = last_input;
  watch.gap_ended.reset();
  if (whole_seconds_between(*start, last_input) < watch.minimum_seconds) return false;
  keep_away_period(
      account,
      AwayPeriod{new_uuid_v4(random), *st.current_owner, *start, last_input, work_date_for(*start)},
      now);
  return true;
}

}  // namespace corvantis::activity
