// Decoding of a call's named arguments, shared by the engine's command table and the shell's
// own facility operations so that both reject a bad argument with the same text:
//   invalid args `{key}` for command `{name}`: {reason}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_outcome.h"

namespace corvantis::activity {

// Reads the arguments of one call in order; the first failure is kept and later reads return
// nothing. Arguments that are not a JSON object read as an object without keys.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  std::optional<std::string> text(const char* key);
  // Absent and null both mean none; `ok` is false only when the value is of another type.
  std::optional<std::string> optional_text(const char* key, bool& ok);
  std::optional<bool> boolean(const char* key);
  std::optional<std::uint64_t> unsigned64(const char* key);
  // An array whose every element is a text.
  std::optional<std::vector<std::string>> text_list(const char* key);

  // A check of the caller's own on a decoded value, reported like a decoding failure.
  void reject(const char* key, const std::string& reason) { invalid(key, reason); }

  bool failed() const { return error_.has_value(); }
  CommandOutcome rejection() const { return CommandOutcome::reject(*error_); }

 private:
  const nlohmann::json* find(const char* key);
  void invalid(const char* key, const std::string& reason);
  void missing(const char* key);

  std::string_view command_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

// The JSON reader's name for a value in a type mismatch: "null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"x\"", "map", "sequence".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace corvantis::activity
