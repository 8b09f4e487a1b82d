#pragma once

// Accounts, sessions and refresh tokens kept in the auth schema.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app.h"
#include "redirects.h"

namespace corvantis::backend {

struct UserRecord {
  nlohmann::json row;  // the auth.users row as JSON
  std::string id() const { return row.at("id"); }
  std::string email() const { return row.value("email", ""); }
  bool confirmed() const {
    return row.contains("email_confirmed_at") && !row["email_confirmed_at"].is_null();
  }
  std::string password_hash() const {
    return row.contains("encrypted_password") && row["encrypted_password"].is_string()
               ? row["encrypted_password"].get<std::string>()
               : "";
  }
};

// The user object of the auth API (never carries the password hash or tokens).
nlohmann::json user_json(const UserRecord& user);

std::optional<UserRecord> find_user_by_email(Connection& conn, const std::string& email);
std::optional<UserRecord> find_user_by_id(Connection& conn, const std::string& id);

// Starts a session for the user and gives the token response with a fresh refresh token.
nlohmann::json start_session(App& app, Connection& conn, const UserRecord& user,
                             const std::string& method);
// The token response for an existing session with the given (new) refresh token.
nlohmann::json token_response(App& app, const UserRecord& user, const std::string& session_id,
                              const std::string& refresh_token, const std::string& method);
std::string issue_refresh_token(Connection& conn, const std::string& session_id,
                                const std::string& user_id, std::optional<long long> parent);

// Whether the access token's session still exists.
bool session_exists(Connection& conn, const std::string& session_id);

bool is_valid_email(const std::string& email);

}  // namespace corvantis::backend
