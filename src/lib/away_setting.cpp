#include "lib/away_setting.h"

#include "activity/away.h"

#ifndef CORVANTIS_AWAY_MINIMUM_SECONDS
#define CORVANTIS_AWAY_MINIMUM_SECONDS 300
#endif

#ifndef CORVANTIS_END_TO_END_BUILD
static_assert(CORVANTIS_AWAY_MINIMUM_SECONDS >= corvantis::activity::kAwayMinimumSeconds,
              "only the end-to-end build may record away periods shorter than 5 minutes");
#endif
static_assert(CORVANTIS_AWAY_MINIMUM_SECONDS > 0, "an away period lasts at least a second");

namespace corvantis::shell {

std::int64_t away_minimum_seconds() {
  return CORVANTIS_AWAY_MINIMUM_SECONDS;
}

}  // namespace corvantis::shell
