#include "auth_service.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>

#include "crypto.h"
#include "jwt.h"
#include "redirects.h"
#include "text_util.h"

namespace corvantis::backend {

namespace {

constexpr const char* kTooManyAttempts =
    "Demasiados intentos de inicio de sesión. Espera unos minutos e inténtalo de nuevo.";
constexpr std::size_t kMinPasswordLength = 8;
constexpr int kSignInPageMinutes = 10;
constexpr int kAuthCodeMinutes = 5;
constexpr auto kHashingWait = std::chrono::seconds(10);
// A reused token within the interval follows its successors to the live one; a chain
// this long inside a few seconds is not a client retrying.
constexpr int kMaxSuccessorHops = 20;

AuthFailure invalid_credentials() {
  return {400, "invalid_credentials", "Invalid login credentials"};
}

AuthFailure too_many_attempts(std::chrono::steady_clock::duration wait) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return {429, "over_request_rate_limit", kTooManyAttempts,
          static_cast<int>(std::max<long long>(1, seconds))};
}

AuthFailure busy() {
  return {503, "request_timeout",
          "Processing this request timed out, please retry after a moment."};
}

AuthFailure token_not_found() {
  return {400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
}

std::optional<UserRecord> one_user(const Result& r) {
  if (r.rows() == 0) return std::nullopt;
  return UserRecord{nlohmann::json::parse(r.text(0, 0))};
}

std::optional<UserRecord> find_user_by_email(Connection& conn, const std::string& email) {
  return one_user(conn.exec(
      "select row_to_json(u)::text from auth.users u where lower(u.email) = lower($1)", {email}));
}

std::optional<UserRecord> find_user_by_id(Connection& conn, const std::string& id) {
  return one_user(
      conn.exec("select row_to_json(u)::text from auth.users u where u.id = $1::uuid", {id}));
}

}  // namespace

nlohmann::json user_json(const UserRecord& user) {
  const auto& r = user.row;
  auto get = [&](const char* key) { return r.contains(key) ? r[key] : nlohmann::json(nullptr); };
  nlohmann::json u = {
      {"id", r["id"]},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", get("email")},
      {"email_confirmed_at", get("email_confirmed_at")},
      {"phone", ""},
      {"confirmed_at", get("email_confirmed_at")},
      {"confirmation_sent_at", get("confirmation_sent_at")},
      {"last_sign_in_at", get("last_sign_in_at")},
      {"app_metadata",
       r.contains("raw_app_meta_data") ? r["raw_app_meta_data"] : nlohmann::json::object()},
      {"user_metadata",
       r.contains("raw_user_meta_data") ? r["raw_user_meta_data"] : nlohmann::json::object()},
      {"identities", nlohmann::json::array()},
      {"created_at", get("created_at")},
      {"updated_at", get("updated_at")},
      {"is_anonymous", false},
  };
  u["identities"].push_back({{"id", r["id"]},
                             {"identity_id", r["id"]},
                             {"user_id", r["id"]},
                             {"provider", "email"},
                             {"identity_data", {{"email", get("email")}, {"sub", r["id"]}}},
                             {"created_at", get("created_at")},
                             {"updated_at", get("updated_at")}});
  return u;
}

// A flow id as the database writes it: 8-4-4-4-12 hexadecimal digits.
bool is_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Something@something.something, without spaces or a second '@'.
bool is_valid_email(const std::string& email) {
  if (email.size() > 255) return false;
  for (char c : email) {
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  }
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos) {
    return false;
  }
  // A dot with something on both sides in the domain.
  const std::string domain = email.substr(at + 1);
  for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
    if (domain[i] == '.') return true;
  }
  return false;
}

std::optional<ConcurrencyGate::Ticket> AuthService::hashing_turn() {
  return app_.hashing.enter(kHashingWait);
}

AuthResult<nlohmann::json> AuthService::sign_up(const std::string& client,
                                                const SignUpRequest& request) {
  if (!is_valid_email(request.email)) {
    return AuthFailure{400, "validation_failed",
                       "Unable to validate email address: invalid format"};
  }
  if (request.password.size() < kMinPasswordLength) {
    return AuthFailure{
        422, "weak_password",
        "Password should be at least " + std::to_string(kMinPasswordLength) + " characters."};
  }
  const std::string metadata = request.metadata.dump();
  if (metadata.size() > 4096) {
    return AuthFailure{400, "validation_failed", "User metadata is too large"};
  }
  if (!app_.signups.allow(client, RateLimiter::Clock::now())) {
    return AuthFailure{429, "over_request_rate_limit",
                       "Demasiados registros desde esta dirección. Espera unos minutos e "
                       "inténtalo de nuevo.",
                       60};
  }
  std::string hash;
  {
    auto turn = hashing_turn();
    if (!turn) return busy();
    hash = hash_password(request.password);
  }

  auto lease = app_.pool.acquire();
  Connection& conn = *lease;
  return in_transaction(conn, false, [&]() -> AuthResult<nlohmann::json> {
    const auto existing = find_user_by_email(conn, request.email);
    if (existing && !app_.config.require_confirmation) {
      // Without confirmation a sign-up hands out a session: a taken address cannot pass
      // for a new one.
      return AuthFailure{422, "user_already_exists", "User already registered"};
    }
    if (!app_.config.require_confirmation) {
      auto created = one_user(conn.exec(
          "insert into auth.users as u (email, encrypted_password, email_confirmed_at, "
          "raw_user_meta_data) values ($1, $2, now(), $3::jsonb) returning row_to_json(u)::text",
          {request.email, hash, metadata}));
      return start_session(conn, *created, "password");
    }
    const std::string token = random_token(32);
    const std::string& method = request.code_challenge_method;
    const bool pkce = !request.code_challenge.empty() && (method == "s256" || method == "plain");
    const bool keep_redirect = !request.redirect_to.empty() &&
                               redirect_allowed(app_.config.redirect_allow, request.redirect_to);
    const std::vector<Param> fields = {request.email,
                                       hash,
                                       metadata,
                                       sha256_hex(token),
                                       pkce ? Param(request.code_challenge) : Param(),
                                       pkce ? Param(method) : Param(),
                                       keep_redirect ? Param(request.redirect_to) : Param()};
    if (existing && existing->confirmed()) {
      // Answered exactly as a new address, so that sign-up tells no one who has an
      // account; the account, its password and its mail stay as they were.
      auto pretend = one_user(conn.exec(
          "select row_to_json(u)::text from (select gen_random_uuid() as id, $1::text as email, "
          "null::timestamptz as email_confirmed_at, now() as confirmation_sent_at, "
          "null::timestamptz as last_sign_in_at, "
          "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb as raw_app_meta_data, "
          "$2::jsonb as raw_user_meta_data, now() as created_at, now() as updated_at) u",
          {request.email, metadata}));
      return user_json(*pretend);
    }
    // An address nobody confirmed belongs to whoever confirms it: a new sign-up replaces
    // the waiting one (password, name, link), and the old link stops working.
    auto created = one_user(
        existing
            ? conn.exec("update auth.users as u set encrypted_password = $2, "
                        "raw_user_meta_data = $3::jsonb, confirmation_token = $4, "
                        "confirmation_sent_at = now(), confirmation_code_challenge = $5, "
                        "confirmation_code_challenge_method = $6, confirmation_redirect_to = $7, "
                        "updated_at = now() where u.id = $8::uuid and lower(u.email) = lower($1) "
                        "and u.email_confirmed_at is null "
                        "returning row_to_json(u)::text",
                        {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                         fields[6], existing->id()})
            : conn.exec("insert into auth.users as u (email, encrypted_password, "
                        "raw_user_meta_data, confirmation_token, confirmation_sent_at, "
                        "confirmation_code_challenge, confirmation_code_challenge_method, "
                        "confirmation_redirect_to) values ($1, $2, $3::jsonb, $4, now(), $5, $6, "
                        "$7) returning row_to_json(u)::text",
                        fields));
    if (!created) return busy();
    write_outbox_mail(request.email,
                      app_.config.site_url + "/auth/v1/verify?type=signup&token=" + token);
    return user_json(*created);
  });
}

AuthResult<UserRecord> AuthService::check_password(const std::string& client,
                                                   const std::string& email,
                                                   const std::string& password) {
  const auto now = std::chrono::steady_clock::now();
  if (!app_.login_attempts.allow(client, now)) return too_many_attempts(std::chrono::minutes(1));
  std::optional<UserRecord> user;
  std::string folded;
  {
    auto lease = app_.pool.acquire();
    const auto found = lease->exec(
        "select lower($1), (select row_to_json(u)::text from auth.users u "
        "where lower(u.email) = lower($1) limit 1)",
        {email});
    folded = found.text(0, 0);
    if (!found.is_null(0, 1)) user = UserRecord{nlohmann::json::parse(found.text(0, 1))};
  }
  // The back-off belongs to the address as the database folds it (and the client): every
  // spelling that finds an account shares its key, and an unknown address is counted the
  // same way, so the answers tell no one which addresses have an account. Counted before
  // the hash: parallel guesses cannot all pass under the limit.
  const std::string key = "address " + folded + "\n" + client;
  const auto decision = app_.sign_in_throttle.begin(key, now);
  if (!decision.allowed) return too_many_attempts(decision.retry_after);
  // The database's lower() also folds look-alikes of other scripts ("İ", the Kelvin sign)
  // into ASCII letters; an address signs in only as written, up to ASCII case.
  const bool same_address = user && ascii_lower(user->email()) == ascii_lower(email);

  bool ok = false;
  {
    auto turn = hashing_turn();
    if (!turn) return busy();
    // Unknown accounts cost the same verification as known ones.
    ok = same_address ? verify_password(user->password_hash(), password)
                      : (verify_password(app_.dummy_password_hash, password), false);
  }
  if (!ok) {
    app_.sign_in_throttle.failed(key, std::chrono::steady_clock::now());
    return invalid_credentials();
  }
  app_.sign_in_throttle.succeeded(key);
  if (!user->confirmed()) return AuthFailure{400, "email_not_confirmed", "Email not confirmed"};
  return *user;
}

AuthResult<nlohmann::json> AuthService::sign_in(const std::string& client, const std::string& email,
                                                const std::string& password) {
  auto checked = check_password(client, email, password);
  if (auto* failure = std::get_if<AuthFailure>(&checked)) return *failure;
  auto lease = app_.pool.acquire();
  return in_transaction(*lease, false, [&]() -> AuthResult<nlohmann::json> {
    return start_session(*lease, std::get<UserRecord>(checked), "password");
  });
}

std::string AuthService::successor_of(const std::string& refresh_token) const {
  // Derived, not random: a retried refresh can be given the same successor again while
  // the database keeps only digests of tokens.
  return base64url_encode(hmac_sha256_raw(app_.jwt_secret, "refresh-successor\n" + refresh_token));
}

std::string AuthService::issue_refresh_token(Connection& conn, const std::string& session_id,
                                             const std::string& user_id,
                                             std::optional<long long> parent,
                                             const std::string& token) {
  conn.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id) "
      "values ($1, $2::uuid, $3::uuid, $4::bigint)",
      {sha256_hex(token), session_id, user_id, parent ? Param(std::to_string(*parent)) : Param()});
  return token;
}

AuthResult<nlohmann::json> AuthService::refresh(const std::string& token) {
  auto lease = app_.pool.acquire();
  Connection& conn = *lease;
  return in_transaction(conn, false, [&]() -> AuthResult<nlohmann::json> {
    // Locking the token and its session serialises refreshes of one session.
    auto found = conn.exec(
        "select t.id, t.revoked, "
        "  coalesce(t.revoked_at > now() - make_interval(secs => $2::int), false), "
        "  t.session_id, t.user_id, s.not_after is null or s.not_after > now(), s.amr_method "
        "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
        "where t.token_hash = $1 for update of t, s",
        {sha256_hex(token), std::to_string(app_.config.refresh_reuse_seconds)});
    if (found.rows() == 0) return token_not_found();
    long long id = std::stoll(found.text(0, 0));
    const bool revoked = found.text(0, 1) == "t";
    const bool within_reuse = found.text(0, 2) == "t";
    const std::string session_id = found.text(0, 3);
    const std::string user_id = found.text(0, 4);
    const std::string method = found.text(0, 6);
    if (found.text(0, 5) != "t") {
      conn.exec("delete from auth.sessions where id = $1::uuid", {session_id});
      return AuthFailure{400, "session_expired", "Session has expired"};
    }
    auto user = find_user_by_id(conn, user_id);
    if (!user) return token_not_found();

    if (!revoked) {
      conn.exec(
          "update auth.refresh_tokens set revoked = true, revoked_at = now() where id = $1::bigint",
          {std::to_string(id)});
      const std::string fresh =
          issue_refresh_token(conn, session_id, user_id, id, successor_of(token));
      return token_response(*user, session_id, fresh, method);
    }
    if (within_reuse) {
      std::string current = token;
      for (int hop = 0; hop < kMaxSuccessorHops; ++hop) {
        const std::string next = successor_of(current);
        auto child = conn.exec(
            "select id, revoked from auth.refresh_tokens where token_hash = $1 "
            "and parent_id = $2::bigint and session_id = $3::uuid",
            {sha256_hex(next), std::to_string(id), session_id});
        if (child.rows() == 0) break;
        if (child.text(0, 1) != "t") return token_response(*user, session_id, next, method);
        id = std::stoll(child.text(0, 0));
        current = next;
      }
    }
    // A used token coming back late means it leaked: end the whole session it belongs to.
    conn.exec("delete from auth.sessions where id = $1::uuid", {session_id});
    return AuthFailure{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
  });
}

AuthResult<nlohmann::json> AuthService::exchange_code(const std::string& code,
                                                      const std::string& verifier) {
  auto lease = app_.pool.acquire();
  Connection& conn = *lease;
  return in_transaction(conn, false, [&]() -> AuthResult<nlohmann::json> {
    // Taking the flow out first makes every code single-use, whatever the outcome.
    auto flow = conn.exec(
        "delete from auth.flow_state where auth_code_hash = $1 returning user_id, code_challenge, "
        "code_challenge_method, auth_code_issued_at > now() - make_interval(mins => $2::int)",
        {sha256_hex(code), std::to_string(kAuthCodeMinutes)});
    if (flow.rows() == 0 || flow.is_null(0, 0)) {
      return AuthFailure{404, "flow_state_not_found",
                         "invalid flow state, no valid flow state found"};
    }
    if (flow.text(0, 3) != "t") {
      return AuthFailure{422, "flow_state_expired", "invalid flow state, flow state has expired"};
    }
    const std::string challenge = flow.text(0, 1);
    const std::string computed =
        flow.text(0, 2) == "plain" ? verifier : base64url_encode(sha256_raw(verifier));
    if (!constant_time_equal(computed, challenge)) {
      return AuthFailure{400, "bad_code_verifier",
                         "code challenge does not match previously saved code verifier"};
    }
    auto user = find_user_by_id(conn, flow.text(0, 0));
    if (!user) return AuthFailure{404, "user_not_found", "User not found"};
    return start_session(conn, *user, "oauth");
  });
}

std::string AuthService::open_flow(const std::string& provider, const std::string& challenge,
                                   const std::string& method, const std::string& redirect_to) {
  auto lease = app_.pool.acquire();
  // Flows whose page or code has expired can never be used again.
  lease->exec(
      "delete from auth.flow_state where (auth_code_hash is null and created_at < now() - "
      "make_interval(mins => $1::int)) or auth_code_issued_at < now() - make_interval(mins => "
      "$2::int)",
      {std::to_string(kSignInPageMinutes), std::to_string(kAuthCodeMinutes)});
  return lease
      ->exec(
          "insert into auth.flow_state (provider, code_challenge, code_challenge_method, "
          "redirect_to) values ($1, $2, $3, $4) returning id",
          {provider, challenge, method, redirect_to})
      .text(0, 0);
}

std::optional<std::string> AuthService::waiting_flow_provider(const std::string& flow_id) {
  if (!is_uuid(flow_id)) return std::nullopt;
  auto lease = app_.pool.acquire();
  auto flow = lease->exec(
      "select provider from auth.flow_state where id = $1::uuid and auth_code_hash is null "
      "and created_at > now() - make_interval(mins => $2::int)",
      {flow_id, std::to_string(kSignInPageMinutes)});
  if (flow.rows() == 0) return std::nullopt;
  return flow.text(0, 0);
}

std::optional<std::string> AuthService::complete_flow(const std::string& flow_id,
                                                      const std::string& user_id) {
  if (!is_uuid(flow_id)) return std::nullopt;
  const std::string code = random_token(32);
  auto lease = app_.pool.acquire();
  auto updated = lease->exec(
      "update auth.flow_state set user_id = $2::uuid, auth_code_hash = $3, "
      "auth_code_issued_at = now() "
      "where id = $1::uuid and auth_code_hash is null "
      "and created_at > now() - make_interval(mins => $4::int) returning redirect_to",
      {flow_id, user_id, sha256_hex(code), std::to_string(kSignInPageMinutes)});
  if (updated.rows() == 0) return std::nullopt;
  return append_query(updated.text(0, 0), "code", code);
}

AuthService::Confirmation AuthService::confirm_sign_up(const std::string& token) {
  if (token.empty()) return {};
  auto lease = app_.pool.acquire();
  Connection& conn = *lease;
  return in_transaction(conn, false, [&]() -> Confirmation {
    auto confirmed = conn.exec(
        "update auth.users set email_confirmed_at = now(), confirmation_token = null, "
        "updated_at = now() "
        "where confirmation_token = $1 and email_confirmed_at is null "
        "and confirmation_sent_at > now() - interval '24 hours' "
        "returning id, confirmation_code_challenge, confirmation_code_challenge_method, "
        "confirmation_redirect_to",
        {sha256_hex(token)});
    if (confirmed.rows() == 0) return {};
    const auto redirect_to = confirmed.maybe(0, 3);
    if (redirect_to && !confirmed.is_null(0, 1)) {
      // A PKCE sign-up continues in the app with a code for its verifier.
      const std::string code = random_token(32);
      conn.exec(
          "insert into auth.flow_state (provider, code_challenge, code_challenge_method, "
          "redirect_to, user_id, auth_code_hash, auth_code_issued_at) "
          "values ('email', $1, $2, $3, $4::uuid, $5, now())",
          {confirmed.text(0, 1), confirmed.text(0, 2), *redirect_to, confirmed.text(0, 0),
           sha256_hex(code)});
      return {true, append_query(*redirect_to, "code", code)};
    }
    return {true, redirect_to};
  });
}

AuthResult<Caller> AuthService::caller(const std::string& access_token) {
  auto verified = jwt_verify(access_token, app_.jwt_secret, now_seconds());
  if (auto* err = std::get_if<JwtError>(&verified)) {
    return AuthFailure{403, "bad_jwt",
                       "invalid JWT: unable to parse or verify signature, " + err->reason};
  }
  auto claims = std::get<nlohmann::json>(verified);
  if (claims.value("role", "") != "authenticated" || !claims.contains("sub") ||
      !claims["sub"].is_string() || !claims.contains("session_id") ||
      !claims["session_id"].is_string()) {
    return AuthFailure{403, "bad_jwt", "invalid claim: missing sub claim"};
  }
  Caller caller{claims, claims["sub"], claims["session_id"]};
  auto lease = app_.pool.acquire();
  const bool live = lease
                        ->exec(
                            "select 1 from auth.sessions where id = $1::uuid "
                            "and (not_after is null or not_after > now())",
                            {caller.session_id})
                        .rows() > 0;
  if (!live) {
    return AuthFailure{403, "session_not_found",
                       "Session from session_id claim in JWT does not exist"};
  }
  return caller;
}

AuthResult<nlohmann::json> AuthService::current_user(const Caller& caller) {
  auto lease = app_.pool.acquire();
  auto user = find_user_by_id(*lease, caller.user_id);
  if (!user) return AuthFailure{403, "user_not_found", "User from sub claim in JWT does not exist"};
  return user_json(*user);
}

void AuthService::sign_out(const Caller& caller, SignOutScope scope) {
  auto lease = app_.pool.acquire();
  switch (scope) {
    case SignOutScope::Local:
      lease->exec("delete from auth.sessions where id = $1::uuid", {caller.session_id});
      break;
    case SignOutScope::Others:
      lease->exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
                  {caller.user_id, caller.session_id});
      break;
    case SignOutScope::Global:
      lease->exec("delete from auth.sessions where user_id = $1::uuid", {caller.user_id});
      break;
  }
}

nlohmann::json AuthService::token_response(const UserRecord& user, const std::string& session_id,
                                           const std::string& refresh_token,
                                           const std::string& method) {
  const auto now = now_seconds();
  const auto exp = now + app_.config.access_token_seconds;
  const nlohmann::json public_user = user_json(user);
  nlohmann::json claims = {
      {"iss", app_.config.site_url + "/auth/v1"},
      {"sub", user.id()},
      {"aud", "authenticated"},
      {"exp", exp},
      {"iat", now},
      {"email", user.email()},
      {"phone", ""},
      {"app_metadata", public_user["app_metadata"]},
      {"user_metadata", public_user["user_metadata"]},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", nlohmann::json::array({{{"method", method}, {"timestamp", now}}})},
      {"session_id", session_id},
      {"is_anonymous", false},
  };
  return {
      {"access_token", jwt_sign(claims, app_.jwt_secret)},
      {"token_type", "bearer"},
      {"expires_in", app_.config.access_token_seconds},
      {"expires_at", exp},
      {"refresh_token", refresh_token},
      {"user", public_user},
  };
}

nlohmann::json AuthService::start_session(Connection& conn, const UserRecord& user,
                                          const std::string& method) {
  auto session = conn.exec(
      "insert into auth.sessions (user_id, amr_method, not_after) values ($1::uuid, $2, "
      "case when $3::int > 0 then now() + make_interval(days => $3::int) end) returning id",
      {user.id(), method, std::to_string(app_.config.session_days)});
  const std::string session_id = session.text(0, 0);
  auto refreshed = one_user(conn.exec(
      "update auth.users u set last_sign_in_at = now(), updated_at = now() where u.id = $1::uuid "
      "returning row_to_json(u)::text",
      {user.id()}));
  const std::string refresh =
      issue_refresh_token(conn, session_id, user.id(), std::nullopt, random_token(32));
  return token_response(refreshed ? *refreshed : user, session_id, refresh, method);
}

void AuthService::write_outbox_mail(const std::string& email, const std::string& link) {
  const auto folder = app_.config.data_dir / "outbox";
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

}  // namespace corvantis::backend
