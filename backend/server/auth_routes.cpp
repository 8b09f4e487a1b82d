#include "auth_routes.h"

#include "auth_service.h"
#include "http_util.h"
#include "json_body.h"
#include "login_page.h"
#include "redirects.h"
#include "text_util.h"

namespace corvantis::backend {

namespace {

constexpr const char* kFlowGone =
    "Este inicio de sesión ya no es válido. Vuelve a Corvantis e inténtalo de nuevo.";

using Handler = void (*)(App&, AuthService&, const httplib::Request&, httplib::Response&);

void send_failure(httplib::Response& res, const AuthFailure& failure) {
  if (failure.retry_after_seconds > 0) {
    res.set_header("Retry-After", std::to_string(failure.retry_after_seconds));
  }
  send_auth_error(res, failure.status, failure.code, failure.message);
}

// Sends the value with `send`, or the failure in the auth error shape.
template <typename T, typename Send>
void answer(httplib::Response& res, const AuthResult<T>& result, Send send) {
  if (auto* failure = std::get_if<AuthFailure>(&result)) return send_failure(res, *failure);
  send(std::get<T>(result));
}

std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res) {
  auto parsed = parse_json_body(req.body);
  if (auto* error = std::get_if<JsonBodyError>(&parsed)) {
    send_auth_error(res, 400, "bad_json",
                    *error == JsonBodyError::TooDeep ? "Request body nests deeper than " +
                                                           std::to_string(kMaxJsonDepth) + " levels"
                                                     : "Could not parse request body as JSON");
    return std::nullopt;
  }
  auto& body = std::get<nlohmann::json>(parsed);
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

// Whom the sign-in and sign-up limits count: the peer, or behind our own proxy the
// address it saw (the last one it appended).
std::string client_key(const App& app, const httplib::Request& req) {
  if (app.config.trust_forwarded && req.has_header("X-Forwarded-For")) {
    std::string forwarded = req.get_header_value("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    if (comma != std::string::npos) forwarded = forwarded.substr(comma + 1);
    forwarded.erase(0, forwarded.find_first_not_of(' '));
    forwarded.erase(forwarded.find_last_not_of(' ') + 1);
    if (!forwarded.empty()) return forwarded;
  }
  return req.remote_addr;
}

void send_session(httplib::Response& res, const nlohmann::json& session) {
  send_json(res, 200, session);
}

void handle_signup(App& app, AuthService& auth, const httplib::Request& req,
                   httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  SignUpRequest request{
      text_field(*body, "email"),
      text_field(*body, "password"),
      body->contains("data") && (*body)["data"].is_object() ? (*body)["data"]
                                                            : nlohmann::json::object(),
      text_field(*body, "code_challenge"),
      ascii_lower(text_field(*body, "code_challenge_method")),
      req.get_param_value("redirect_to"),
  };
  answer(res, auth.sign_up(client_key(app, req), request),
         [&](const nlohmann::json& out) { send_json(res, 200, out); });
}

void handle_password_grant(App& app, AuthService& auth, const httplib::Request& req,
                           httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  const std::string email = text_field(*body, "email");
  const std::string password = text_field(*body, "password");
  if (email.empty() || password.empty()) {
    send_auth_error(res, 400, "validation_failed", "missing email or phone");
    return;
  }
  answer(res, auth.sign_in(client_key(app, req), email, password),
         [&](const nlohmann::json& session) { send_session(res, session); });
}

void handle_refresh_grant(App&, AuthService& auth, const httplib::Request& req,
                          httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  const std::string token = text_field(*body, "refresh_token");
  if (token.empty()) {
    send_auth_error(res, 400, "validation_failed", "refresh_token required");
    return;
  }
  answer(res, auth.refresh(token),
         [&](const nlohmann::json& session) { send_session(res, session); });
}

void handle_pkce_grant(App&, AuthService& auth, const httplib::Request& req,
                       httplib::Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  const std::string code = text_field(*body, "auth_code");
  const std::string verifier = text_field(*body, "code_verifier");
  if (code.empty() || verifier.empty()) {
    send_auth_error(res, 400, "validation_failed",
                    "invalid request: both auth code and code verifier should be non-empty");
    return;
  }
  answer(res, auth.exchange_code(code, verifier),
         [&](const nlohmann::json& session) { send_session(res, session); });
}

void handle_token(App& app, AuthService& auth, const httplib::Request& req,
                  httplib::Response& res) {
  const std::string grant = req.get_param_value("grant_type");
  if (grant == "password") return handle_password_grant(app, auth, req, res);
  if (grant == "refresh_token") return handle_refresh_grant(app, auth, req, res);
  if (grant == "pkce") return handle_pkce_grant(app, auth, req, res);
  send_auth_error(res, 400, "validation_failed", "unsupported_grant_type");
}

// The signed-in caller of /user and /logout, or a failure already written to res.
std::optional<Caller> bearer_caller(AuthService& auth, const httplib::Request& req,
                                    httplib::Response& res) {
  auto token = bearer_token(req);
  if (!token) {
    send_auth_error(res, 401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  auto caller = auth.caller(*token);
  if (auto* failure = std::get_if<AuthFailure>(&caller)) {
    send_failure(res, *failure);
    return std::nullopt;
  }
  return std::get<Caller>(caller);
}

void handle_user(App&, AuthService& auth, const httplib::Request& req, httplib::Response& res) {
  auto caller = bearer_caller(auth, req, res);
  if (!caller) return;
  answer(res, auth.current_user(*caller),
         [&](const nlohmann::json& user) { send_json(res, 200, user); });
}

void handle_logout(App&, AuthService& auth, const httplib::Request& req, httplib::Response& res) {
  auto caller = bearer_caller(auth, req, res);
  if (!caller) return;
  const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
  if (scope == "local") {
    auth.sign_out(*caller, SignOutScope::Local);
  } else if (scope == "others") {
    auth.sign_out(*caller, SignOutScope::Others);
  } else if (scope == "global") {
    auth.sign_out(*caller, SignOutScope::Global);
  } else {
    send_auth_error(res, 400, "validation_failed", "scope must be global, local or others");
    return;
  }
  res.status = 204;
}

void handle_authorize(App& app, AuthService& auth, const httplib::Request& req,
                      httplib::Response& res) {
  const std::string provider = req.get_param_value("provider");
  const std::string redirect_to = req.get_param_value("redirect_to");
  const std::string challenge = req.get_param_value("code_challenge");
  const std::string method = ascii_lower(req.get_param_value("code_challenge_method"));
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
  // Each flow is a row until it expires: a client may begin only so many.
  if (!app.authorizes.allow(client_key(app, req), RateLimiter::Clock::now())) {
    send_auth_error(res, 429, "over_request_rate_limit",
                    "Demasiados inicios de sesión desde esta dirección. Espera unos minutos e "
                    "inténtalo de nuevo.");
    res.set_header("Retry-After", "60");
    return;
  }
  const std::string flow_id = auth.open_flow(provider, challenge, method, redirect_to);
  res.status = 302;
  res.set_header("Location", app.config.site_url + "/auth/v1/local-sign-in?flow_id=" + flow_id);
}

void handle_local_sign_in_page(App&, AuthService& auth, const httplib::Request& req,
                               httplib::Response& res) {
  const std::string flow_id = req.get_param_value("flow_id");
  auto provider = auth.waiting_flow_provider(flow_id);
  if (!provider) {
    send_html(res, 404, message_page_html("Inicio de sesión caducado", kFlowGone));
    return;
  }
  send_html(res, 200, login_page_html(*provider, flow_id, "", ""));
}

void handle_local_sign_in_post(App& app, AuthService& auth, const httplib::Request& req,
                               httplib::Response& res) {
  const std::string flow_id = req.get_param_value("flow_id");
  const std::string email = req.get_param_value("email");
  auto provider = auth.waiting_flow_provider(flow_id);
  if (!provider) {
    send_html(res, 404, message_page_html("Inicio de sesión caducado", kFlowGone));
    return;
  }
  auto checked = auth.check_password(client_key(app, req), email, req.get_param_value("password"));
  if (auto* failure = std::get_if<AuthFailure>(&checked)) {
    const std::string message =
        failure->code == "invalid_credentials"   ? "Correo o contraseña incorrectos."
        : failure->code == "email_not_confirmed" ? "Confirma tu correo antes de entrar."
                                                 : failure->message;
    if (failure->retry_after_seconds > 0) {
      res.set_header("Retry-After", std::to_string(failure->retry_after_seconds));
    }
    send_html(res, failure->status == 400 ? 401 : failure->status,
              login_page_html(*provider, flow_id, email, message));
    return;
  }
  auto location = auth.complete_flow(flow_id, std::get<UserRecord>(checked).id());
  if (!location) {
    send_html(res, 404, message_page_html("Inicio de sesión caducado", kFlowGone));
    return;
  }
  res.status = 303;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Location", *location);
}

void handle_verify(App&, AuthService& auth, const httplib::Request& req, httplib::Response& res) {
  auto confirmation = auth.confirm_sign_up(req.get_param_value("token"));
  if (!confirmation.confirmed) {
    send_html(res, 403,
              message_page_html("Enlace no válido",
                                "El enlace de confirmación no es válido o ya caducó."));
    return;
  }
  if (confirmation.redirect) {
    res.status = 303;
    res.set_header("Location", *confirmation.redirect);
    return;
  }
  send_html(
      res, 200,
      message_page_html("Correo confirmado",
                        "Tu cuenta quedó confirmada. Ya puedes iniciar sesión en Corvantis."));
}

void handle_health(App&, AuthService&, const httplib::Request&, httplib::Response& res) {
  send_json(res, 200,
            {{"name", "corvantis-auth"}, {"version", "1"}, {"description", "local auth service"}});
}

void handle_settings(App& app, AuthService&, const httplib::Request&, httplib::Response& res) {
  send_json(res, 200,
            {{"external", {{"email", true}, {"google", true}, {"azure", true}}},
             {"disable_signup", false},
             {"mailer_autoconfirm", !app.config.require_confirmation}});
}

}  // namespace

void register_auth_routes(httplib::Server& server, App& app, AuthService& auth) {
  auto guarded = [&app, &auth](Handler handler) {
    return [&app, &auth, handler](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Supabase-Api-Version", kApiVersion);
      try {
        handler(app, auth, req, res);
      } catch (const PoolTimeout&) {
        send_auth_error(res, 503, "request_timeout",
                        "Processing this request timed out, please retry after a moment.");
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

  server.Get("/auth/v1/health", guarded(handle_health));
  server.Get("/auth/v1/settings", guarded(handle_settings));
  server.Post("/auth/v1/signup", guarded(handle_signup));
  server.Post("/auth/v1/token", guarded(handle_token));
  server.Get("/auth/v1/user", guarded(handle_user));
  server.Post("/auth/v1/logout", guarded(handle_logout));
  server.Get("/auth/v1/authorize", guarded(handle_authorize));
  server.Get("/auth/v1/local-sign-in", guarded(handle_local_sign_in_page));
  server.Post("/auth/v1/local-sign-in", guarded(handle_local_sign_in_post));
  server.Get("/auth/v1/verify", guarded(handle_verify));
}

}  // namespace corvantis::backend
