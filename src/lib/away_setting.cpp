#include "lib/away_setting.h"

#include "activity/away.h"

#ifndef CORVANTIS_AWAY_MINIMUM_SECONDS
#define CORVANTIS_AWAY_MINIMUM_SECONDS 300
#endif

#ifndef CORVANTIS_WAYLAND_IDLE_PROBE_MS
#define CORVANTIS_WAYLAND_IDLE_PROBE_MS 60000
#endif

#ifndef CORVANTIS_END_TO_END_BUILD
static_assert(CORVANTIS_AWAY_MINIMUM_SECONDS >= corvantis::activity::kAwayMinimumSeconds,
              "only the end-to-end build may record away periods shorter than 5 minutes");
static_assert(
    CORVANTIS_WAYLAND_IDLE_PROBE_MS >= 60000,
    "only the end-to-end build may wake the compositor's idle watch sooner than a minute");
#endif
static_assert(CORVANTIS_AWAY_MINIMUM_SECONDS > 0, "an away period lasts at least a second");
static_assert(CORVANTIS_WAYLAND_IDLE_PROBE_MS >= 1000 &&
                  CORVANTIS_WAYLAND_IDLE_PROBE_MS < CORVANTIS_AWAY_MINIMUM_SECONDS * 1000,
              "the idle watch reports before the shortest away period ends");

namespace corvantis::shell {

std::int64_t away_minimum_seconds() {
  return CORVANTIS_AWAY_MINIMUM_SECONDS;
}

std::chrono::milliseconds wayland_idle_probe() {
  return std::chrono::milliseconds(CORVANTIS_WAYLAND_IDLE_PROBE_MS);
}

}  // namespace corvantis::shell
