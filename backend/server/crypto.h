#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvantis::backend {

// Must be called once before any other function here (initialises libsodium).
void crypto_init();

std::string sha256_raw(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string hmac_sha256_raw(std::string_view key, std::string_view data);

std::string base64url_encode(std::string_view data);
std::optional<std::string> base64url_decode(std::string_view text);

// Random bytes from the system source, base64url-encoded (no padding).
std::string random_token(std::size_t bytes);
std::string random_uuid();

std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);

bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace corvantis::backend
