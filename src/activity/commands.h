#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tracker.h"

namespace corvantis::activity {

// Results keep their keys in record order (`FocusSession`, `CaptureStatus`), hence ordered_json;
// it converts implicitly to and from nlohmann::json.
struct CommandOutcome {
  bool ok = false;
  nlohmann::ordered_json value;  // the result, or (ok == false) a JSON string: the rejection text

  static CommandOutcome success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
  static CommandOutcome reject(std::string text) {
    return {false, nlohmann::ordered_json(std::move(text))};
  }
};

// Runs one of the engine's fifteen commands: decodes `args` in table order, then runs the
// operation under the tracker's lock. Unknown names give "Command {name} not found". Arguments
// that are not a JSON object are read as an object without keys.
CommandOutcome dispatch_command(ActivityTracker& tracker, std::string_view name,
                                const nlohmann::json& args);

bool is_engine_command(std::string_view name);

// A session record as the commands return it.
nlohmann::ordered_json session_to_json(const FocusSession& session);

}  // namespace corvantis::activity
