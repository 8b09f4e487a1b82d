#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace corvantis::backend {

// HS256 tokens only: the server signs with one secret and accepts nothing else
// (no "none", no asymmetric algorithms an attacker could pick).
std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);

struct JwtError {
  std::string reason;
};

// Verifies signature, algorithm, expiry ("exp" is required) and, when present, the audience
// ("authenticated"); gives the claims.
std::variant<nlohmann::json, JwtError> jwt_verify(std::string_view token, std::string_view secret,
                                                  std::int64_t now_seconds);

}  // namespace corvantis::backend
