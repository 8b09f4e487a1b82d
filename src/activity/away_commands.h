#pragma once

// The commands of away periods, listed in the engine's command table.

#include "command_args.h"
#include "command_outcome.h"
#include "tracker.h"

namespace corvantis::activity {

// A period as the page reads it, keys in record order.
nlohmann::ordered_json away_period_to_json(const AwayPeriod& period);

// The current owner's periods of the last 14 days, newest first (none without an owner).
CommandOutcome get_away_periods(ActivityTracker& tracker, CommandArgs& args);

// `id`, `ownerId`: removes the owner's period and saves; a failed save puts it back.
CommandOutcome dismiss_away_period(ActivityTracker& tracker, CommandArgs& args);

}  // namespace corvantis::activity
