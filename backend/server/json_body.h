#pragma once

// Request bodies as JSON, refused when they nest deeper than a limit. The JSON library
// writes values back out (dump) recursively, so a body of 50,000 nested arrays would
// overflow the stack long after it was parsed; the depth is checked before parsing.

#include <nlohmann/json.hpp>

#include <string_view>
#include <variant>

namespace corvantis::backend {

// Far beyond any body our clients send (sign-up metadata, procedure arguments).
inline constexpr int kMaxJsonDepth = 32;

enum class JsonBodyError { Invalid, TooDeep };

// An empty body is an empty object.
std::variant<nlohmann::json, JsonBodyError> parse_json_body(std::string_view text,
                                                            int max_depth = kMaxJsonDepth);

// The deepest nesting of arrays and objects in `text`, counted outside strings; stops
// counting once `limit` is passed.
int json_nesting_depth(std::string_view text, int limit);

}  // namespace corvantis::backend
