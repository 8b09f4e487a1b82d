#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db.h"
#include "rate_limit.h"
#include "schema_cache.h"

namespace corvantis::backend {

struct ServerConfig {
  int port = 54321;
  std::filesystem::path data_dir;
  std::string conninfo;
  std::string site_url;  // http://127.0.0.1:<port>
  bool require_confirmation = false;
  std::vector<std::string> redirect_allow;  // exact URLs (query ignored) or prefixes ending in '*'
  int access_token_seconds = 3600;
  std::size_t login_failures_per_account = 5;
  std::size_t logins_per_address = 300;
};

struct App {
  ServerConfig config;
  std::string jwt_secret;
  std::string anon_key;
  Pool pool;
  SchemaCache schema;
  RateLimiter login_failures{5, std::chrono::minutes(15)};
  RateLimiter login_attempts{300, std::chrono::minutes(5)};
  std::string
      dummy_password_hash;  // verified against for unknown accounts, so timing tells nothing

  App(ServerConfig cfg, std::string secret, std::string anon, std::size_t pool_size)
      : config(std::move(cfg)),
        jwt_secret(std::move(secret)),
        anon_key(std::move(anon)),
        pool(config.conninfo, pool_size),
        login_failures(config.login_failures_per_account, std::chrono::minutes(15)),
        login_attempts(config.logins_per_address, std::chrono::minutes(5)) {}
};

}  // namespace corvantis::backend
