#include "json_body.h"

namespace corvantis::backend {

int json_nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::variant<nlohmann::json, JsonBodyError> parse_json_body(std::string_view text, int max_depth) {
  if (text.empty()) return nlohmann::json::object();
  if (json_nesting_depth(text, max_depth) > max_depth) return JsonBodyError::TooDeep;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return JsonBodyError::Invalid;
  return parsed;
}

}  // namespace corvantis::backend
