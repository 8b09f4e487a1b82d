#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::activity {

// Appends `s` as a JSON string: quotes, and only the escapes JSON requires (quote, backslash,
// control characters); every other character is copied as it is. Returns the byte offset of the
// first invalid UTF-8 sequence instead of writing a file that could not be read back.
std::optional<std::size_t> append_json_string(std::string& out, std::string_view s);

bool is_valid_utf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// The first `limit` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view s, std::size_t limit);

}  // namespace corvantis::activity
