#include "sampling.h"

#include <cmath>
#include <mutex>

#include "archive.h"
#include "away.h"
#include "private_titles.h"
#include "store.h"
#include "utf8.h"
#include "uuid.h"

namespace corvantis::activity {

namespace {

// Inactive time is cut off the session in progress: it ends at the last input, never before it
// started.
void cut_idle_time(FocusSession& session, UtcTime now, double idle_seconds) {
  const double whole = std::trunc(idle_seconds);
  const auto span = now - session.started_at;
  // Compared in floating point first: a huge idle value must not overflow the nanosecond count.
  if (whole * 1e9 >= static_cast<double>(span.count())) {
    session.ended_at = session.started_at;
    return;
  }
  const UtcTime cutoff = now - std::chrono::seconds(static_cast<std::int64_t>(whole));
  session.ended_at = std::max(session.started_at, std::min(session.ended_at, cutoff));
}

// How a sample follows the one before it.
enum class Continuity {
  next,  // within the sampling rhythm
  gap,   // sampling stopped for a while (sleep, a stalled process)
  step,  // the wall clock was set: backwards, or forwards further than the time that passed
};

Continuity continuity_of(const TrackerState& st, UtcTime now,
                         std::optional<UtcDuration> monotonic) {
  if (!st.last_tick_at) return Continuity::next;
  const UtcDuration wall = now - *st.last_tick_at;
  if (wall < UtcDuration::zero()) return Continuity::step;
  const auto limit = std::chrono::seconds(kGapLimitSeconds);
  // The monotonic clock counts sleep but not steps of the wall clock: a wall clock that moved
  // further than it did was set.
  if (monotonic && st.last_tick_monotonic && *monotonic >= *st.last_tick_monotonic) {
    const UtcDuration elapsed = *monotonic - *st.last_tick_monotonic;
    if (wall - elapsed > limit || elapsed - wall > limit) return Continuity::step;
  }
  return whole_seconds_between(*st.last_tick_at, now) > kGapLimitSeconds ? Continuity::gap
                                                                         : Continuity::next;
}

bool same_window(const FocusSession& s, const ForegroundWindow& w, std::string_view title,
                 const std::string& work_date) {
  return s.app_name == w.app_name && s.window_title == title && s.work_date == work_date;
}

}  // namespace

bool is_own_window(std::string_view app_name) {
  const auto equals_ascii_ci = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  return equals_ascii_ci(app_name, "corvantis") || equals_ascii_ci(app_name, "corvantis-desktop");
}

bool sampling_tick(ActivityTracker& tracker, const std::optional<ForegroundWindow>& raw_window,
                   UtcTime now, const std::string& work_date, std::optional<double> idle_seconds,
                   std::optional<UtcDuration> monotonic) {
  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  // Old sent sessions leave the store at start-up and then once a day, owner or not.
  if (archive_pass_due(st, now)) run_archive_pass(tracker, now);
  if (!st.current_owner) return false;

  // Window texts come from other programs; invalid UTF-8 would make the store unwritable.
  std::optional<ForegroundWindow> cleaned;
  const std::optional<ForegroundWindow>* window = &raw_window;
  if (raw_window && (!is_valid_utf8(raw_window->app_name) || !is_valid_utf8(raw_window->title))) {
    cleaned =
        ForegroundWindow{sanitize_utf8(raw_window->app_name), sanitize_utf8(raw_window->title)};
    window = &cleaned;
  }
  const std::optional<ForegroundWindow>& w = *window;

  const Continuity continuity = continuity_of(st, now, monotonic);
  // Either way the session in progress cannot be measured across it.
  const bool broken = continuity != Continuity::next;
  bool changed = broken;
  const std::optional<UtcTime> previous_tick = st.last_tick_at;
  st.last_tick_at = now;
  st.last_tick_monotonic = monotonic;

  const bool idle_known = idle_seconds && std::isfinite(*idle_seconds);
  const bool idle = !idle_known || *idle_seconds >= kIdleThresholdSeconds;
  st.user_idle = idle;

  if (broken) close_active_session(st);
  // A step of the wall clock is no time away: the watch starts again from here.
  if (continuity == Continuity::step) st.away.restart(now);
  const bool gap = continuity == Continuity::gap;
  if (watch_away(st, tracker.random(), now, gap ? previous_tick : std::nullopt, idle_seconds)) {
    changed = true;
  }

  if (st.active_session && idle && idle_known && *idle_seconds >= 0) {
    cut_idle_time(*st.active_session, now, *idle_seconds);
  }

  Account& account = account_for(st, *st.current_owner);

  if (w && !st.capture_paused) {
    if (account.detected_apps.insert(w->app_name).second) changed = true;
  }

  // A private title counts as a sample where capture does not apply; the application above is
  // still detected.
  const bool capture = w && !st.capture_paused && !idle && account.onboarding_completed &&
                       account.allowed_apps.contains(w->app_name) &&
                       !title_is_private(account, w->title);
  if (capture) {
    // Compared with the stored (shortened) title, so a very long title still extends its session.
    const std::string_view title = first_code_points(w->title, kTitleLimit);
    if (st.active_session && same_window(*st.active_session, *w, title, work_date)) {
      st.active_session->ended_at = now;
    } else {
      close_active_session(st);
      st.active_session = FocusSession{new_uuid_v4(tracker.random()),
                                       *st.current_owner,
                                       w->app_name,
                                       std::string(title),
                                       now,
                                       now,
                                       work_date,
                                       false};
      changed = true;
    }
  } else if (st.active_session) {
    close_active_session(st);
    changed = true;
  }

  bool save = changed;
  if (st.active_session && !save) {
    save =
        !st.last_saved_at || whole_seconds_between(*st.last_saved_at, now) >= kSaveIntervalSeconds;
  }
  // A failed save stays visible as `last_save_error`; the next tick or change tries again.
  if (save) save_store(tracker);
  return changed;
}

bool run_sample(ActivityTracker& tracker, std::optional<ForegroundWindow> window, UtcTime now,
                std::optional<double> idle_seconds, std::optional<UtcDuration> monotonic) {
  if (window && is_own_window(window->app_name)) window.reset();
  return sampling_tick(tracker, window, now, work_date_for(now), idle_seconds, monotonic);
}

}  // namespace corvantis::activity
