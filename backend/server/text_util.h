#pragma once

// Small helpers shared by the routes and the services.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>

namespace corvantis::backend {

// ASCII lower case: header names, e-mail addresses as keys, PKCE methods. Bytes outside
// ASCII stay as they are.
inline std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Seconds since the Unix epoch, the unit of token claims.
inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace corvantis::backend
