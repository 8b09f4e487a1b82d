#include "jwt.h"

#include <algorithm>

#include "crypto.h"

namespace corvantis::backend {

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
  const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string payload = base64url_encode(claims.dump());
  const std::string signing_input = header + "." + payload;
  return signing_input + "." + base64url_encode(hmac_sha256_raw(secret, signing_input));
}

std::variant<nlohmann::json, JwtError> jwt_verify(std::string_view token, std::string_view secret,
                                                  std::int64_t now_seconds) {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return JwtError{"malformed token"};
  }
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !payload_text || !signature) return JwtError{"malformed token"};

  const auto header = nlohmann::json::parse(*header_text, nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "HS256")
    return JwtError{"unsupported algorithm"};

  const std::string expected = hmac_sha256_raw(secret, token.substr(0, second));
  if (!constant_time_equal(expected, *signature)) return JwtError{"invalid signature"};

  auto claims = nlohmann::json::parse(*payload_text, nullptr, false);
  if (!claims.is_object()) return JwtError{"malformed claims"};
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return JwtError{"missing expiry"};
  if (exp->get<double>() <= static_cast<double>(now_seconds)) return JwtError{"token is expired"};
  // Our tokens are minted for the "authenticated" audience; one meant for another service
  // must not open this one even if it shares the secret.
  if (const auto aud = claims.find("aud"); aud != claims.end()) {
    const auto names_us = [](const nlohmann::json& v) {
      return v.is_string() && v.get<std::string>() == "authenticated";
    };
    const bool ok =
        names_us(*aud) || (aud->is_array() && std::any_of(aud->begin(), aud->end(), names_us));
    if (!ok) return JwtError{"invalid audience"};
  }
  return claims;
}

}  // namespace corvantis::backend
