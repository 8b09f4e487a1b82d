#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_outcome.h"
#include "tracker.h"

namespace corvantis::activity {

// Runs one of the engine's commands: decodes `args` in table order, then runs the
// operation under the tracker's lock. Unknown names give "Command {name} not found". Arguments
// that are not a JSON object are read as an object without keys.
CommandOutcome dispatch_command(ActivityTracker& tracker, std::string_view name,
                                const nlohmann::json& args);

bool is_engine_command(std::string_view name);

// A session record as the commands return it.
nlohmann::ordered_json session_to_json(const FocusSession& session);

}  // namespace corvantis::activity
