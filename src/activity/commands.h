#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tracker.h"

namespace corvantis::activity {

struct CommandOutcome {
  bool ok = false;
  nlohmann::json value;  // the result, or (ok == false) a JSON string with the rejection text

  static CommandOutcome success(nlohmann::json v) { return {true, std::move(v)}; }
  static CommandOutcome reject(std::string text) { return {false, nlohmann::json(std::move(text))}; }
};

// Runs one of the engine's fifteen commands: decodes `args` in table order, then runs the
// operation under the tracker's lock. Unknown names give "Command {name} not found".
CommandOutcome dispatch_command(ActivityTracker& tracker, std::string_view name,
                                const nlohmann::json& args);

bool is_engine_command(std::string_view name);

}  // namespace corvantis::activity
