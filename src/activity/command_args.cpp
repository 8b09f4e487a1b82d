#include "command_args.h"

namespace corvantis::activity {

using json = nlohmann::json;

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

std::optional<std::string> CommandArgs::text(const char* key) {
  const json* v = find(key);
  if (!v) return missing(key), std::nullopt;
  if (!v->is_string())
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a string"),
           std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(const char* key, bool& ok) {
  ok = false;
  if (failed()) return std::nullopt;
  const json* v = find(key);
  if (!v || v->is_null()) {
    ok = true;
    return std::nullopt;
  }
  if (!v->is_string()) {
    invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a string");
    return std::nullopt;
  }
  ok = true;
  return v->get<std::string>();
}

std::optional<bool> CommandArgs::boolean(const char* key) {
  const json* v = find(key);
  if (!v) return missing(key), std::nullopt;
  if (!v->is_boolean())
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a boolean"),
           std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint64_t> CommandArgs::unsigned64(const char* key) {
  const json* v = find(key);
  if (!v) return missing(key), std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, but values built in code may not.
    if (const auto n = v->get<std::int64_t>(); n >= 0) return static_cast<std::uint64_t>(n);
    invalid(key, "invalid value: " + describe_json_value(*v) + ", expected u64");
    return std::nullopt;
  }
  invalid(key, "invalid type: " + describe_json_value(*v) + ", expected u64");
  return std::nullopt;
}

std::optional<std::vector<std::string>> CommandArgs::text_list(const char* key) {
  const json* v = find(key);
  if (!v) return missing(key), std::nullopt;
  if (!v->is_array())
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence"),
           std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& element : *v) {
    if (!element.is_string())
      return invalid(key, "invalid type: " + describe_json_value(element) + ", expected a string"),
             std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

const json* CommandArgs::find(const char* key) {
  if (failed() || !args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void CommandArgs::invalid(const char* key, const std::string& reason) {
  if (!failed()) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
             "`: " + reason;
  }
}

void CommandArgs::missing(const char* key) {
  invalid(key, "command " + std::string(command_) + " missing required key " + key);
}

}  // namespace corvantis::activity
