// The answer to one call from the page, whoever serves it (an engine command or a facility of
// the shell): a JSON result, or a rejection whose value is the text shown.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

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

// The rejection of an owner's command once another owner is bound.
inline constexpr const char* kOwnerChanged = "La cuenta de captura cambió";

}  // namespace corvantis::activity
