#include "auth_routes.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "auth_service.h"
#include "crypto.h"
#include "http_util.h"
#include "jwt.h"
#include "login_page.h"

namespace corvantis::backend {

namespace {

constexpr const char* kInvalidCredentials = "Invalid login credentials";
constexpr const char* kTooManyAttempts =
    "Demasiados intentos de inicio de sesión. Espera unos minutos e inténtalo de nuevo.";
constexpr std::size_t kMinPasswordLength = 8;
constexpr int kSignInPageMinutes = 10;
constexpr int kAuthCodeMinutes = 5;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res) {
  auto body = nlohmann::json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (!body.is_object()) {
    send_auth_error(res, 400, "bad_json", "Could not parse request body as JSON");
    return std::nullopt;
  }
  return body;
}

std::string text_field(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

enum class PasswordCheck { Ok, Invalid, Unconfirmed, Limited };

struct SignInResult {
  PasswordCheck check;
  std::optional<UserRecord> user;
};

// Shared by the password grant and the local provider page: rate limits, then the
// account's password. Unknown accounts cost the same hash verification as known ones.
SignInResult check_password(App& app, Connection& conn, const std::string& address,
                            const std::string& email, const std::string& password) {
  const auto now = RateLimiter::Clock::now();
  std::string account = email;
  for (char& c : account) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!app.login_attempts.allow(address, now) || app.login_failures.blocked(account, now)) {
    return {PasswordCheck::Limited, std::nullopt};
  }
  auto user = find_user_by_email(conn, email);
  const bool ok = user ? verify_password(user->password_hash(), password)
                       : (verify_password(app.dummy_password_hash, password), false);
  if (!ok) {
    app.login_failures.record(account, now);
    return {PasswordCheck::Invalid, std::nullopt};
  }
  app.login_failures.clear(account);
  if (!user->confirmed()) return {PasswordCheck::Unconfirmed, user};
  return {PasswordCheck::Ok, user};
}

struct Caller {
  nlohmann::json claims;
  std::string user_id;
  std::string session_id;
};

// The signed-in caller of /user and /logout, or an error already written to res.
std::optional<Caller> authenticated_caller(App& app, Connection& conn, const httplib::Request& req,
                                           httplib::Response& res) {
  auto token = bearer_token(req);
  if (!token) {
    send_auth_error(res, 401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  auto verified = jwt_verify(*token, app.jwt_secret, now_seconds());
  if (auto* err = std::get_if<JwtError>(&verified)) {
    send_auth_error(res, 403, "bad_jwt",
                    "invalid JWT: unable to parse or verify signature, " + err->reason);
    return std::nullopt;
  }
  auto claims = std::get<nlohmann::json>(verified);
  if (claims.value("role", "") != "authenticated" || !claims.contains("sub") ||
      !claims["sub"].is_string() || !claims.contains("session_id") ||
      !claims["session_id"].is_string()) {
    send_auth_error(res, 403, "bad_jwt", "invalid claim: missing sub claim");
    return std::nullopt;
  }
  Caller caller{claims, claims["sub"], claims["session_id"]};
  if (!session_exists(conn, caller.session_id)) {
    send_auth_error(res, 403, "session_not_found",
                    "Session from session_id claim in JWT does not exist");
    return std::nullopt;
  }
  return caller;
}

void write_outbox_mail(App& app, const std::string& email, const std::string& link) {
  const auto folder = app.config.data_dir / "outbox";
  std::filesystem::create_directories(folder);
  std::string safe;
  for (char c : email)
    safe.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '@' ? c : '_');
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const auto path = folder / (std::to_string(stamp) + "-" + safe + ".eml");
  {
    std::ofstream out(path);
    out << "To: " << email << "\r\n"
        << "Subject: Confirma tu cuenta de Corvantis\r\n"
        << "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        << "Abre este enlace para confirmar tu cuenta:\r\n\r\n"
        << link << "\r\n";
  }
  ::chmod(path.c_str(), 0600);
}

void handle_signup(App& app, const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  std::string email = text_field(*body, "email");
  const std::string password = text_field(*body, "password");
  nlohmann::json metadata = body->contains("data") && (*body)["data"].is_object()
                                ? (*body)["data"]
                                : nlohmann::json::object();
  if (!is_valid_email(email)) {
    send_auth_error(res, 400, "validation_failed",
                    "Unable to validate email address: invalid format");
    return;
  }
  if (password.size() < kMinPasswordLength) {
    send_auth_error(
        res, 422, "weak_password",
        "Password should be at least " + std::to_string(kMinPasswordLength) + " characters.");
    return;
  }
  if (metadata.dump().size() > 4096) {
    send_auth_error(res, 400, "validation_failed", "User metadata is too large");
    return;
  }
  const std::string challenge = text_field(*body, "code_challenge");
  std::string method = text_field(*body, "code_challenge_method");
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string redirect_to = req.get_param_value("redirect_to");

  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  const std::string hash = hash_password(password);
  in_transaction(conn, false, [&] {
    if (find_user_by_email(conn, email)) {
      send_auth_error(res, 422, "user_already_exists", "User already registered");
      return;
    }
    if (!app.config.require_confirmation) {
      auto created = conn.exec(
          "insert into auth.users as u (email, encrypted_password, email_confirmed_at, "
          "raw_user_meta_data) "
          "values ($1, $2, now(), $3::jsonb) returning row_to_json(u)::text",
          {email, hash, metadata.dump()});
      UserRecord user{nlohmann::json::parse(created.text(0, 0))};
      send_json(res, 200, start_session(app, conn, user, "password"));
      return;
    }
    const std::string token = random_token(32);
    const bool pkce = !challenge.empty() && (method == "s256" || method == "plain");
    const bool keep_redirect =
        !redirect_to.empty() && redirect_allowed(app.config.redirect_allow, redirect_to);
    auto created = conn.exec(
        "insert into auth.users as u (email, encrypted_password, raw_user_meta_data, "
        "confirmation_token, "
        "confirmation_sent_at, confirmation_code_challenge, confirmation_code_challenge_method, "
        "confirmation_redirect_to) values ($1, $2, $3::jsonb, $4, now(), $5, $6, $7) "
        "returning row_to_json(u)::text",
        {email, hash, metadata.dump(), sha256_hex(token), pkce ? Param(challenge) : Param(),
         pkce ? Param(method) : Param(), keep_redirect ? Param(redirect_to) : Param()});
    UserRecord user{nlohmann::json::parse(created.text(0, 0))};
    write_outbox_mail(app, email,
                      app.config.site_url + "/auth/v1/verify?type=signup&token=" + token);
    send_json(res, 200, user_json(user));
  });
}

void handle_password_grant(App& app, const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  const std::string email = text_field(*body, "email");
  const std::string password = text_field(*body, "password");
  if (email.empty() || password.empty()) {
    send_auth_error(res, 400, "validation_failed", "missing email or phone");
    return;
  }
  auto lease = app.pool.acquire();
  auto result = check_password(app, *lease, req.remote_addr, email, password);
  switch (result.check) {
    case PasswordCheck::Limited:
      send_auth_error(res, 429, "over_request_rate_limit", kTooManyAttempts);
      return;
    case PasswordCheck::Invalid:
      send_auth_error(res, 400, "invalid_credentials", kInvalidCredentials);
      return;
    case PasswordCheck::Unconfirmed:
      send_auth_error(res, 400, "email_not_confirmed", "Email not confirmed");
      return;
    case PasswordCheck::Ok:
      break;
  }
  in_transaction(*lease, false, [&] {
    send_json(res, 200, start_session(app, *lease, *result.user, "password"));
  });
}

void handle_refresh_grant(App& app, const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  const std::string token = text_field(*body, "refresh_token");
  if (token.empty()) {
    send_auth_error(res, 400, "validation_failed", "refresh_token required");
    return;
  }
  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  in_transaction(conn, false, [&] {
    auto found = conn.exec(
        "select t.id, t.revoked, t.session_id, t.user_id, s.not_after > now() from "
        "auth.refresh_tokens t "
        "join auth.sessions s on s.id = t.session_id where t.token_hash = $1 for update of t, s",
        {sha256_hex(token)});
    if (found.rows() == 0) {
      send_auth_error(res, 400, "refresh_token_not_found",
                      "Invalid Refresh Token: Refresh Token Not Found");
      return;
    }
    const long long id = std::stoll(found.text(0, 0));
    const std::string session_id = found.text(0, 2);
    const std::string user_id = found.text(0, 3);
    if (found.text(0, 1) == "t") {
      // A used token coming back means it leaked: end the whole session it belongs to.
      conn.exec("delete from auth.sessions where id = $1::uuid", {session_id});
      send_auth_error(res, 400, "refresh_token_already_used",
                      "Invalid Refresh Token: Already Used");
      return;
    }
    if (found.text(0, 4) != "t") {
      conn.exec("delete from auth.sessions where id = $1::uuid", {session_id});
      send_auth_error(res, 400, "session_expired", "Session has expired");
      return;
    }
    auto user = find_user_by_id(conn, user_id);
    if (!user) {
      send_auth_error(res, 400, "refresh_token_not_found",
                      "Invalid Refresh Token: Refresh Token Not Found");
      return;
    }
    conn.exec("update auth.refresh_tokens set revoked = true where id = $1::bigint",
              {std::to_string(id)});
    auto method =
        conn.exec("select amr_method from auth.sessions where id = $1::uuid", {session_id});
    const std::string fresh = issue_refresh_token(conn, session_id, user_id, id);
    send_json(res, 200, token_response(app, *user, session_id, fresh, method.text(0, 0)));
  });
}

void handle_pkce_grant(App& app, const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  const std::string code = text_field(*body, "auth_code");
  const std::string verifier = text_field(*body, "code_verifier");
  if (code.empty() || verifier.empty()) {
    send_auth_error(res, 400, "validation_failed",
                    "invalid request: both auth code and code verifier should be non-empty");
    return;
  }
  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  in_transaction(conn, false, [&] {
    // Taking the flow out first makes every code single-use, whatever the outcome.
    auto flow = conn.exec(
        "delete from auth.flow_state where auth_code_hash = $1 returning user_id, code_challenge, "
        "code_challenge_method, auth_code_issued_at > now() - make_interval(mins => $2::int)",
        {sha256_hex(code), std::to_string(kAuthCodeMinutes)});
    if (flow.rows() == 0 || flow.is_null(0, 0)) {
      send_auth_error(res, 404, "flow_state_not_found",
                      "invalid flow state, no valid flow state found");
      return;
    }
    if (flow.text(0, 3) != "t") {
      send_auth_error(res, 422, "flow_state_expired", "invalid flow state, flow state has expired");
      return;
    }
    const std::string challenge = flow.text(0, 1);
    const std::string method = flow.text(0, 2);
    const std::string computed =
        method == "plain" ? verifier : base64url_encode(sha256_raw(verifier));
    if (!constant_time_equal(computed, challenge)) {
      send_auth_error(res, 400, "bad_code_verifier",
                      "code challenge does not match previously saved code verifier");
      return;
    }
    auto user = find_user_by_id(conn, flow.text(0, 0));
    if (!user) {
      send_auth_error(res, 404, "user_not_found", "User not found");
      return;
    }
    send_json(res, 200, start_session(app, conn, *user, "oauth"));
  });
}

void handle_authorize(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string provider = req.get_param_value("provider");
  const std::string redirect_to = req.get_param_value("redirect_to");
  const std::string challenge = req.get_param_value("code_challenge");
  std::string method = req.get_param_value("code_challenge_method");
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (provider != "google" && provider != "azure") {
    send_auth_error(res, 400, "validation_failed", "Unsupported provider: provider is not enabled");
    return;
  }
  // Codes go only back to the app itself, and only a PKCE flow can redeem them, so a
  // link crafted by someone else cannot capture a sign-in.
  if (challenge.size() < 43 || challenge.size() > 128 || (method != "s256" && method != "plain")) {
    send_auth_error(res, 400, "validation_failed",
                    "PKCE flow requires code_challenge and code_challenge_method");
    return;
  }
  if (redirect_to.empty() || !redirect_allowed(app.config.redirect_allow, redirect_to)) {
    send_auth_error(res, 400, "validation_failed", "redirect_to is not an allowed redirect URL");
    return;
  }
  auto lease = app.pool.acquire();
  // Abandoned sign-ins leave their flow behind; a day is far beyond any of them.
  lease->exec("delete from auth.flow_state where created_at < now() - interval '1 day'");
  auto flow = lease->exec(
      "insert into auth.flow_state (provider, code_challenge, code_challenge_method, redirect_to) "
      "values ($1, $2, $3, $4) returning id",
      {provider, challenge, method, redirect_to});
  res.status = 302;
  res.set_header("Location",
                 app.config.site_url + "/auth/v1/local-sign-in?flow_id=" + flow.text(0, 0));
}

// The flow waiting for a sign-in on the local provider page, if still open.
std::optional<std::string> open_flow_provider(Connection& conn, const std::string& flow_id) {
  auto flow = conn.exec(
      "select provider from auth.flow_state where id::text = $1 and auth_code_hash is null "
      "and created_at > now() - make_interval(mins => $2::int)",
      {flow_id, std::to_string(kSignInPageMinutes)});
  if (flow.rows() == 0) return std::nullopt;
  return flow.text(0, 0);
}

const char* kFlowGone =
    "Este inicio de sesión ya no es válido. Vuelve a Corvantis e inténtalo de nuevo.";

void handle_local_sign_in_page(App& app, const httplib::Request& req, httplib::Response& res) {
  auto lease = app.pool.acquire();
  const std::string flow_id = req.get_param_value("flow_id");
  auto provider = open_flow_provider(*lease, flow_id);
  if (!provider) {
    send_html(res, 404, message_page_html("Inicio de sesión caducado", kFlowGone));
    return;
  }
  send_html(res, 200, login_page_html(*provider, flow_id, "", ""));
}

void handle_local_sign_in_post(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string flow_id = req.get_param_value("flow_id");
  const std::string email = req.get_param_value("email");
  const std::string password = req.get_param_value("password");
  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  auto provider = open_flow_provider(conn, flow_id);
  if (!provider) {
    send_html(res, 404, message_page_html("Inicio de sesión caducado", kFlowGone));
    return;
  }
  auto result = check_password(app, conn, req.remote_addr, email, password);
  if (result.check != PasswordCheck::Ok) {
    const std::string message = result.check == PasswordCheck::Limited ? kTooManyAttempts
                                : result.check == PasswordCheck::Unconfirmed
                                    ? "Confirma tu correo antes de entrar."
                                    : "Correo o contraseña incorrectos.";
    send_html(res, result.check == PasswordCheck::Limited ? 429 : 401,
              login_page_html(*provider, flow_id, email, message));
    return;
  }
  const std::string code = random_token(32);
  auto updated = conn.exec(
      "update auth.flow_state set user_id = $2::uuid, auth_code_hash = $3, auth_code_issued_at = "
      "now() "
      "where id::text = $1 and auth_code_hash is null returning redirect_to",
      {flow_id, result.user->id(), sha256_hex(code)});
  if (updated.rows() == 0) {
    send_html(res, 404, message_page_html("Inicio de sesión caducado", kFlowGone));
    return;
  }
  res.status = 303;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Location", append_query(updated.text(0, 0), "code", code));
}

void handle_verify(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.get_param_value("token");
  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  in_transaction(conn, false, [&] {
    auto confirmed = conn.exec(
        "update auth.users set email_confirmed_at = now(), confirmation_token = null, updated_at = "
        "now() "
        "where confirmation_token = $1 and email_confirmed_at is null "
        "and confirmation_sent_at > now() - interval '24 hours' "
        "returning id, confirmation_code_challenge, confirmation_code_challenge_method, "
        "confirmation_redirect_to",
        {sha256_hex(token)});
    if (token.empty() || confirmed.rows() == 0) {
      send_html(res, 403,
                message_page_html("Enlace no válido",
                                  "El enlace de confirmación no es válido o ya caducó."));
      return;
    }
    const auto redirect_to = confirmed.maybe(0, 3);
    if (redirect_to && !confirmed.is_null(0, 1)) {
      const std::string code = random_token(32);
      conn.exec(
          "insert into auth.flow_state (provider, code_challenge, code_challenge_method, "
          "redirect_to, user_id, "
          "auth_code_hash, auth_code_issued_at) values ('email', $1, $2, $3, $4::uuid, $5, now())",
          {confirmed.text(0, 1), confirmed.text(0, 2), *redirect_to, confirmed.text(0, 0),
           sha256_hex(code)});
      res.status = 303;
      res.set_header("Location", append_query(*redirect_to, "code", code));
      return;
    }
    if (redirect_to) {
      res.status = 303;
      res.set_header("Location", *redirect_to);
      return;
    }
    send_html(
        res, 200,
        message_page_html("Correo confirmado",
                          "Tu cuenta quedó confirmada. Ya puedes iniciar sesión en Corvantis."));
  });
}

}  // namespace

void register_auth_routes(httplib::Server& server, App& app) {
  auto guarded = [&app](void (*handler)(App&, const httplib::Request&, httplib::Response&)) {
    return [&app, handler](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Supabase-Api-Version", kApiVersion);
      try {
        handler(app, req, res);
      } catch (const DbError& e) {
        std::fprintf(stderr, "auth: database error %s: %s\n", e.sqlstate.c_str(), e.what());
        if (e.sqlstate == "23505") {
          send_auth_error(res, 422, "user_already_exists", "User already registered");
        } else if (e.sqlstate.rfind("22", 0) == 0) {
          send_auth_error(res, 400, "validation_failed", "Invalid input");
        } else {
          send_auth_error(res, 500, "unexpected_failure", "Unexpected failure, please try again");
        }
      }
    };
  };

  server.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(
        res, 200,
        {{"name", "corvantis-auth"}, {"version", "1"}, {"description", "local auth service"}});
  });
  server.Get("/auth/v1/settings", [&app](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200,
              {{"external", {{"email", true}, {"google", true}, {"azure", true}}},
               {"disable_signup", false},
               {"mailer_autoconfirm", !app.config.require_confirmation}});
  });
  server.Post("/auth/v1/signup", guarded(handle_signup));
  server.Post("/auth/v1/token",
              guarded([](App& a, const httplib::Request& req, httplib::Response& res) {
                const std::string grant = req.get_param_value("grant_type");
                if (grant == "password") return handle_password_grant(a, req, res);
                if (grant == "refresh_token") return handle_refresh_grant(a, req, res);
                if (grant == "pkce") return handle_pkce_grant(a, req, res);
                send_auth_error(res, 400, "validation_failed", "unsupported_grant_type");
              }));
  server.Get(
      "/auth/v1/user", guarded([](App& a, const httplib::Request& req, httplib::Response& res) {
        auto lease = a.pool.acquire();
        auto caller = authenticated_caller(a, *lease, req, res);
        if (!caller) return;
        auto user = find_user_by_id(*lease, caller->user_id);
        if (!user) {
          send_auth_error(res, 403, "user_not_found", "User from sub claim in JWT does not exist");
          return;
        }
        send_json(res, 200, user_json(*user));
      }));
  server.Post(
      "/auth/v1/logout", guarded([](App& a, const httplib::Request& req, httplib::Response& res) {
        auto lease = a.pool.acquire();
        auto caller = authenticated_caller(a, *lease, req, res);
        if (!caller) return;
        const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
        if (scope == "local") {
          lease->exec("delete from auth.sessions where id = $1::uuid", {caller->session_id});
        } else if (scope == "others") {
          lease->exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
                      {caller->user_id, caller->session_id});
        } else if (scope == "global") {
          lease->exec("delete from auth.sessions where user_id = $1::uuid", {caller->user_id});
        } else {
          send_auth_error(res, 400, "validation_failed", "scope must be global, local or others");
          return;
        }
        res.status = 204;
      }));
  server.Get("/auth/v1/authorize", guarded(handle_authorize));
  server.Get("/auth/v1/local-sign-in", guarded(handle_local_sign_in_page));
  server.Post("/auth/v1/local-sign-in", guarded(handle_local_sign_in_post));
  server.Get("/auth/v1/verify", guarded(handle_verify));
}

}  // namespace corvantis::backend
