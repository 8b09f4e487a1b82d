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
  // Sessions end at sign-out, as on the hosted service; a positive number of days ends
  // them that long after sign-in.
  int session_days = 0;
  // A refresh token used again this soon after its rotation gives the same successor
  // (a retried request, two windows refreshing at once) instead of ending the session.
  int refresh_reuse_seconds = 10;
  // Wrong passwords per account and client before each attempt has to wait.
  std::size_t free_sign_in_failures = 5;
  std::size_t logins_per_address = 300;     // per client, 5 minutes
  std::size_t signups_per_address = 30;     // per client, 5 minutes
  std::size_t authorizes_per_address = 60;  // provider sign-ins begun per client, 5 minutes
  std::size_t hash_concurrency = 2;         // Argon2id hashes at once (64 MiB each)
  // The client is the first address before us in X-Forwarded-For (only behind a proxy
  // of our own, which sets it); otherwise the peer address.
  bool trust_forwarded = false;
  std::size_t pool_size = 8;
  int pool_wait_ms = 5000;
  int statement_timeout_ms = 8000;  // for requests run as anon or authenticated
};

struct App {
  ServerConfig config;
  std::string jwt_secret;
  std::string anon_key;
  Pool pool;
  SchemaCache schema;
  SignInThrottle sign_in_throttle;
  RateLimiter login_attempts;
  RateLimiter signups;
  RateLimiter authorizes;
  ConcurrencyGate hashing;
  std::string
      dummy_password_hash;  // verified against for unknown accounts, so timing tells nothing

  App(ServerConfig cfg, std::string secret, std::string anon)
      : config(std::move(cfg)),
        jwt_secret(std::move(secret)),
        anon_key(std::move(anon)),
        pool(config.conninfo, config.pool_size, std::chrono::milliseconds(config.pool_wait_ms)),
        sign_in_throttle(config.free_sign_in_failures, std::chrono::seconds(1),
                         std::chrono::minutes(15), std::chrono::hours(1)),
        login_attempts(config.logins_per_address, std::chrono::minutes(5)),
        signups(config.signups_per_address, std::chrono::minutes(5)),
        authorizes(config.authorizes_per_address, std::chrono::minutes(5)),
        hashing(config.hash_concurrency) {}
};

}  // namespace corvantis::backend
