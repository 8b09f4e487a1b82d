#include "rest_routes.h"

#include "http_util.h"
#include "json_body.h"
#include "jwt.h"
#include "rest_query.h"
#include "rest_sql.h"
#include "text_util.h"

namespace corvantis::backend {

namespace {

constexpr const char* kObjectMedia = "application/vnd.pgrst.object+json";

void send_error(httplib::Response& res, const ApiError& e) {
  nlohmann::json body = {
      {"code", e.code},
      {"message", e.message},
      {"details", e.details.empty() ? nlohmann::json(nullptr) : nlohmann::json(e.details)},
      {"hint", e.hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(e.hint)}};
  send_json(res, e.status, body);
}

ApiError from_db_error(const DbError& e, bool anonymous) {
  int status = 400;
  const std::string& s = e.sqlstate;
  if (s == "23505" || s == "23503")
    status = 409;
  else if (s == "42501")
    status = anonymous ? 401 : 403;
  else if (s == "42P01" || s == "42883")
    status = 404;
  else if (s == "40001" || s.rfind("08", 0) == 0 || s == "53300")
    status = 503;
  else if (s == "57014")
    status = 504;
  else if (s == "XX000" || s == "58000")
    status = 500;
  return ApiError{status, s, e.what(), e.detail, e.hint};
}

struct RequestRole {
  std::string role;
  nlohmann::json claims;
};

// Decides the database role from the API key and the bearer token, or writes the error.
std::optional<RequestRole> request_role(App& app, const httplib::Request& req,
                                        httplib::Response& res) {
  const auto now = now_seconds();
  const std::string apikey = req.get_header_value("apikey");
  auto token = bearer_token(req);
  if (apikey.empty() && !token) {
    send_json(res, 401,
              {{"message", "No API key found in request"},
               {"hint", "No `apikey` request header or url param was found."}});
    return std::nullopt;
  }
  if (!apikey.empty() &&
      std::holds_alternative<JwtError>(jwt_verify(apikey, app.jwt_secret, now))) {
    send_json(res, 401,
              {{"message", "Invalid API key"},
               {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    return std::nullopt;
  }
  auto verified = jwt_verify(token ? *token : apikey, app.jwt_secret, now);
  if (auto* err = std::get_if<JwtError>(&verified)) {
    const bool expired = err->reason == "token is expired";
    send_error(res, ApiError{401, expired ? "PGRST303" : "PGRST301",
                             expired ? "JWT expired" : "JWT is invalid: " + err->reason, "", ""});
    return std::nullopt;
  }
  auto claims = std::get<nlohmann::json>(verified);
  const std::string role = claims.value("role", "anon");
  // Only the two API roles are ever switched to, whatever a token claims.
  if (role != "anon" && role != "authenticated") {
    send_error(res, ApiError{401, "PGRST301", "JWT role is not allowed", "", ""});
    return std::nullopt;
  }
  return RequestRole{role, claims};
}

bool profile_ok(const httplib::Request& req, httplib::Response& res) {
  for (const char* header : {"Accept-Profile", "Content-Profile"}) {
    const std::string value = req.get_header_value(header);
    if (!value.empty() && value != "public") {
      send_error(res, ApiError{406, "PGRST106", "The schema must be one of the following: public",
                               "", ""});
      return false;
    }
  }
  return true;
}

bool prefers(const httplib::Request& req, const std::string& token) {
  for (std::size_t i = 0; i < req.get_header_value_count("Prefer"); ++i) {
    const std::string value = req.get_header_value("Prefer", i);
    std::size_t start = 0;
    while (start <= value.size()) {
      auto comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      std::string part = value.substr(start, comma - start);
      part.erase(0, part.find_first_not_of(' '));
      part.erase(part.find_last_not_of(' ') + 1);
      if (part == token) return true;
      start = comma + 1;
    }
  }
  return false;
}

bool wants_object(const httplib::Request& req) {
  return req.get_header_value("Accept").find(kObjectMedia) != std::string::npos;
}

// Opens the request's transaction as the caller's role with the claims row security reads.
// The statement timeout bounds what one request can hold a connection for.
std::vector<Connection::Step> request_steps(const App& app, const httplib::Request& req,
                                            const RequestRole& role, bool read_only) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    const std::string key = ascii_lower(name);
    if (key == "authorization" || key == "apikey" || key == "cookie") continue;
    headers[key] = value;
  }
  std::vector<Connection::Step> steps;
  steps.push_back(
      {read_only ? "begin isolation level read committed read only" : "begin", {}, false});
  steps.push_back(
      {"select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
       "set_config('request.method', $3, true), set_config('request.path', $4, true), "
       "set_config('request.headers', $5, true), set_config('statement_timeout', $6, true)",
       {role.role, role.claims.dump(), req.method, req.path, headers.dump(),
        std::to_string(app.config.statement_timeout_ms)},
       true});
  return steps;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const httplib::Request& req) {
  return {req.params.begin(), req.params.end()};
}

void handle_table(App& app, const httplib::Request& req, httplib::Response& res) {
  if (!profile_ok(req, res)) return;
  auto role = request_role(app, req, res);
  if (!role) return;
  const std::string table = req.matches[1];
  auto parsed = parse_read_query(query_pairs(req));
  if (auto* e = std::get_if<QueryError>(&parsed)) {
    send_error(res, ApiError{400, e->code, e->message, e->details, ""});
    return;
  }
  const ReadQuery& query = std::get<ReadQuery>(parsed);
  const bool is_delete = req.method == "DELETE";
  const bool count_exact = prefers(req, "count=exact");
  auto built =
      is_delete ? build_delete(app.schema, table, query) : build_read(app.schema, table, query);
  if (auto* e = std::get_if<ApiError>(&built)) {
    send_error(res, *e);
    return;
  }
  std::optional<Statement> count_statement;
  if (count_exact && !is_delete) {
    auto c = build_count(app.schema, table, query);
    if (auto* e = std::get_if<ApiError>(&c)) {
      send_error(res, *e);
      return;
    }
    count_statement = std::get<Statement>(c);
  }
  const Statement& statement = std::get<Statement>(built);
  const bool single = wants_object(req);

  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  try {
    auto steps = request_steps(app, req, *role, !is_delete);
    steps.push_back({statement.sql, {statement.params.begin(), statement.params.end()}, true});
    if (count_statement) {
      steps.push_back({count_statement->sql,
                       {count_statement->params.begin(), count_statement->params.end()},
                       true});
    }
    // A read commits in the same round trip; a delete waits for the single-object check.
    if (!is_delete) steps.push_back({"commit", {}, false});
    auto results = conn.pipeline(steps);
    const Result& result = results.at(2);
    const std::string body = result.text(0, 0);
    const long long rows = std::stoll(result.text(0, 1));
    std::optional<long long> total;
    if (count_statement) {
      total = std::stoll(results.at(3).text(0, 0));
    } else if (is_delete && count_exact) {
      total = rows;
    }
    if (single && rows != 1) {
      if (is_delete) conn.reset_transaction();
      send_error(res, ApiError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                               "The result contains " + std::to_string(rows) + " rows", ""});
      return;
    }
    if (is_delete) conn.exec("commit");

    const long long first = query.offset.value_or(0);
    std::string range =
        rows > 0 ? std::to_string(first) + "-" + std::to_string(first + rows - 1) : "*";
    range += "/" + (total ? std::to_string(*total) : std::string("*"));
    res.set_header("Content-Range", range);
    if (is_delete && !prefers(req, "return=representation")) {
      res.status = 204;
      return;
    }
    res.status = 200;
    if (single) {
      auto array = nlohmann::json::parse(body);
      res.set_content(array.at(0).dump(), std::string(kObjectMedia) + "; charset=utf-8");
    } else {
      res.set_content(body, "application/json; charset=utf-8");
    }
    if (req.method == "HEAD") res.body.clear();
  } catch (const DbError& e) {
    conn.reset_transaction();
    send_error(res, from_db_error(e, role->role == "anon"));
  }
}

void handle_rpc(App& app, const httplib::Request& req, httplib::Response& res) {
  if (!profile_ok(req, res)) return;
  auto role = request_role(app, req, res);
  if (!role) return;
  const std::string function = req.matches[1];
  auto parsed = parse_json_body(req.body);
  if (auto* error = std::get_if<JsonBodyError>(&parsed)) {
    send_error(res, ApiError{400, "PGRST102",
                             *error == JsonBodyError::TooDeep
                                 ? "Request body nests deeper than " +
                                       std::to_string(kMaxJsonDepth) + " levels"
                                 : "Empty or invalid json",
                             "", ""});
    return;
  }
  const auto& args = std::get<nlohmann::json>(parsed);
  auto built = build_rpc(app.schema, function, args);
  if (auto* e = std::get_if<ApiError>(&built)) {
    send_error(res, *e);
    return;
  }
  const RpcStatement& rpc = std::get<RpcStatement>(built);
  auto lease = app.pool.acquire();
  Connection& conn = *lease;
  try {
    auto steps = request_steps(app, req, *role, false);
    steps.push_back(
        {rpc.statement.sql, {rpc.statement.params.begin(), rpc.statement.params.end()}, true});
    steps.push_back({"commit", {}, false});
    auto results = conn.pipeline(steps);
    const Result& result = results.at(2);
    if (rpc.returns == ReturnKind::Void) {
      res.status = 204;
      return;
    }
    const bool single = wants_object(req);
    std::string body = result.rows() == 0 || result.is_null(0, 0) ? "null" : result.text(0, 0);
    if (single && rpc.returns == ReturnKind::Set) {
      auto array = nlohmann::json::parse(body);
      if (array.size() != 1) {
        send_error(res,
                   ApiError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                            "The result contains " + std::to_string(array.size()) + " rows", ""});
        return;
      }
      body = array.at(0).dump();
    }
    res.status = 200;
    res.set_content(body, "application/json; charset=utf-8");
  } catch (const DbError& e) {
    conn.reset_transaction();
    send_error(res, from_db_error(e, role->role == "anon"));
  }
}

}  // namespace

void register_rest_routes(httplib::Server& server, App& app) {
  auto wrap = [&app](void (*handler)(App&, const httplib::Request&, httplib::Response&)) {
    return [&app, handler](const httplib::Request& req, httplib::Response& res) {
      try {
        handler(app, req, res);
      } catch (const PoolTimeout&) {
        send_error(res, ApiError{503, "PGRST003",
                                 "Timed out acquiring connection from connection pool.", "", ""});
      } catch (const DbError& e) {
        send_error(res, from_db_error(e, false));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "rest: %s\n", e.what());
        send_error(res, ApiError{500, "PGRST000", "Unexpected failure", "", ""});
      }
    };
  };
  const char* table_path = R"(/rest/v1/([A-Za-z_][A-Za-z0-9_]*))";
  const char* rpc_path = R"(/rest/v1/rpc/([A-Za-z_][A-Za-z0-9_]*))";
  server.Post(rpc_path, wrap(handle_rpc));
  server.Get(table_path, wrap(handle_table));
  server.Delete(table_path, wrap(handle_table));
  auto unsupported = [](const httplib::Request&, httplib::Response& res) {
    send_error(res, ApiError{405, "PGRST117",
                             "Unsupported HTTP method: writes go through the procedures", "", ""});
  };
  server.Post(table_path, unsupported);
  server.Patch(table_path, unsupported);
  server.Put(table_path, unsupported);
}

}  // namespace corvantis::backend
