#include "auth_service.h"

#include <chrono>
#include <regex>

#include "crypto.h"
#include "jwt.h"

namespace corvantis::backend {

namespace {
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<UserRecord> one_user(Result r) {
  if (r.rows() == 0) return std::nullopt;
  return UserRecord{nlohmann::json::parse(r.text(0, 0))};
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

std::optional<UserRecord> find_user_by_email(Connection& conn, const std::string& email) {
  return one_user(conn.exec(
      "select row_to_json(u)::text from auth.users u where lower(u.email) = lower($1)", {email}));
}

std::optional<UserRecord> find_user_by_id(Connection& conn, const std::string& id) {
  return one_user(
      conn.exec("select row_to_json(u)::text from auth.users u where u.id = $1::uuid", {id}));
}

std::string issue_refresh_token(Connection& conn, const std::string& session_id,
                                const std::string& user_id, std::optional<long long> parent) {
  const std::string token = random_token(32);
  conn.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id) values ($1, "
      "$2::uuid, $3::uuid, "
      "$4::bigint)",
      {sha256_hex(token), session_id, user_id, parent ? Param(std::to_string(*parent)) : Param()});
  return token;
}

nlohmann::json token_response(App& app, const UserRecord& user, const std::string& session_id,
                              const std::string& refresh_token, const std::string& method) {
  const auto now = now_seconds();
  const auto exp = now + app.config.access_token_seconds;
  const nlohmann::json public_user = user_json(user);
  nlohmann::json claims = {
      {"iss", app.config.site_url + "/auth/v1"},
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
      {"access_token", jwt_sign(claims, app.jwt_secret)},
      {"token_type", "bearer"},
      {"expires_in", app.config.access_token_seconds},
      {"expires_at", exp},
      {"refresh_token", refresh_token},
      {"user", public_user},
  };
}

nlohmann::json start_session(App& app, Connection& conn, const UserRecord& user,
                             const std::string& method) {
  auto session = conn.exec(
      "insert into auth.sessions (user_id, amr_method) values ($1::uuid, $2) returning id",
      {user.id(), method});
  const std::string session_id = session.text(0, 0);
  auto refreshed = one_user(conn.exec(
      "update auth.users u set last_sign_in_at = now(), updated_at = now() where u.id = $1::uuid "
      "returning row_to_json(u)::text",
      {user.id()}));
  const std::string refresh = issue_refresh_token(conn, session_id, user.id(), std::nullopt);
  return token_response(app, refreshed ? *refreshed : user, session_id, refresh, method);
}

bool session_exists(Connection& conn, const std::string& session_id) {
  return conn.exec("select 1 from auth.sessions where id = $1::uuid and not_after > now()",
                   {session_id})
             .rows() > 0;
}

bool is_valid_email(const std::string& email) {
  static const std::regex pattern(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return email.size() <= 255 && std::regex_match(email, pattern);
}

}  // namespace corvantis::backend
