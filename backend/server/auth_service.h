#pragma once

// The auth service: accounts, sessions, refresh tokens and sign-in flows, all kept in the
// auth schema. Only this service reads or writes that schema; the routes turn HTTP into
// calls here and results into the auth API's answers.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

#include "app.h"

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

// A refusal in the auth API's terms: status, error code and message.
struct AuthFailure {
  int status;
  std::string code;
  std::string message;
  int retry_after_seconds = 0;  // sent as Retry-After when positive
};

template <typename T>
using AuthResult = std::variant<T, AuthFailure>;

// The user object of the auth API (never carries the password hash or tokens).
nlohmann::json user_json(const UserRecord& user);

bool is_valid_email(const std::string& email);

struct SignUpRequest {
  std::string email;
  std::string password;
  nlohmann::json metadata;
  std::string code_challenge;
  std::string code_challenge_method;  // lower case
  std::string redirect_to;
};

struct Caller {
  nlohmann::json claims;
  std::string user_id;
  std::string session_id;
};

enum class SignOutScope { Global, Local, Others };

class AuthService {
 public:
  explicit AuthService(App& app) : app_(app) {}

  // A session (token response), or with address confirmation the bare user.
  AuthResult<nlohmann::json> sign_up(const std::string& client, const SignUpRequest& request);
  // The account whose password this is, after the sign-in limits.
  AuthResult<UserRecord> check_password(const std::string& client, const std::string& email,
                                        const std::string& password);
  AuthResult<nlohmann::json> sign_in(const std::string& client, const std::string& email,
                                     const std::string& password);
  AuthResult<nlohmann::json> refresh(const std::string& refresh_token);
  AuthResult<nlohmann::json> exchange_code(const std::string& code, const std::string& verifier);

  // Provider sign-in through the local page: the flow, its provider while it waits for a
  // sign-in, and the redirect carrying a fresh code once someone signed in.
  std::string open_flow(const std::string& provider, const std::string& challenge,
                        const std::string& method, const std::string& redirect_to);
  std::optional<std::string> waiting_flow_provider(const std::string& flow_id);
  std::optional<std::string> complete_flow(const std::string& flow_id, const std::string& user_id);

  struct Confirmation {
    bool confirmed = false;
    std::optional<std::string> redirect;  // where the browser goes next
  };
  Confirmation confirm_sign_up(const std::string& token);

  // The caller of a bearer token whose session still exists.
  AuthResult<Caller> caller(const std::string& access_token);
  AuthResult<nlohmann::json> current_user(const Caller& caller);
  void sign_out(const Caller& caller, SignOutScope scope);

 private:
  nlohmann::json start_session(Connection& conn, const UserRecord& user, const std::string& method);
  nlohmann::json token_response(const UserRecord& user, const std::string& session_id,
                                const std::string& refresh_token, const std::string& method);
  std::string issue_refresh_token(Connection& conn, const std::string& session_id,
                                  const std::string& user_id, std::optional<long long> parent,
                                  const std::string& token);
  std::string successor_of(const std::string& refresh_token) const;
  std::optional<ConcurrencyGate::Ticket> hashing_turn();
  void write_outbox_mail(const std::string& email, const std::string& link);

  App& app_;
};

}  // namespace corvantis::backend
