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

}  // namespace corvantis::activity
