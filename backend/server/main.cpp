// corvantis-backend: the local Supabase-compatible service (auth + REST) in front of a
// PostgreSQL database, listening on 127.0.0.1 only.
//
//   corvantis-backend --data-dir DIR --db CONNINFO [--port N]
//   corvantis-backend hash-password     (reads a password on stdin, prints its Argon2id hash)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app.h"
#include "auth_routes.h"
#include "connection_front.h"
#include "crypto.h"
#include "http_util.h"
#include "jwt.h"
#include "rest_routes.h"
#include "text_util.h"

using namespace corvantis::backend;

namespace {

// Every request body the service takes (sign-up, sign-in, procedure arguments) is small.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

// A request refused for its body, in the error shape of the service it was meant for.
void send_body_refusal(const httplib::Request& req, httplib::Response& res, int status,
                       const std::string& auth_code, const std::string& rest_code,
                       const std::string& message) {
  if (req.path.rfind("/auth/", 0) == 0) {
    send_auth_error(res, status, auth_code, message);
  } else {
    send_json(res, status,
              {{"code", rest_code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}});
  }
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The JWT secret belongs to the data folder: made once, readable by the owner only.
std::string load_or_create_secret(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    const std::string secret = random_token(48);
    const bool written =
        ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    ::fsync(fd);
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string());
    return secret;
  }
  if (errno != EEXIST)
    throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  ::chmod(path.c_str(), 0600);
  std::ifstream in(path);
  std::string secret;
  std::getline(in, secret);
  if (secret.size() < 32)
    throw std::runtime_error(path.string() + " does not hold a usable secret");
  return secret;
}

std::string load_or_create_anon_key(const std::filesystem::path& path, const std::string& secret) {
  const auto now = now_seconds();
  {
    std::ifstream in(path);
    std::string key;
    if (in && std::getline(in, key) &&
        std::holds_alternative<nlohmann::json>(jwt_verify(key, secret, now))) {
      return key;
    }
  }
  const std::int64_t ten_years = 10LL * 365 * 24 * 3600;
  const std::string key = jwt_sign(
      {{"iss", "corvantis-local"}, {"role", "anon"}, {"iat", now}, {"exp", now + ten_years}},
      secret);
  std::ofstream out(path, std::ios::trunc);
  out << key << "\n";
  return key;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

int usage() {
  std::cerr << "usage: corvantis-backend --data-dir DIR --db CONNINFO [--port N]\n"
               "       corvantis-backend hash-password < password\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    crypto_init();
    if (argc == 2 && std::string(argv[1]) == "hash-password") {
      std::string password((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
      if (password.empty()) {
        std::cerr << "hash-password: empty password\n";
        return 2;
      }
      std::cout << hash_password(password) << "\n";
      return 0;
    }

    ServerConfig config;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (i + 1 >= argc) return usage();
      const std::string value = argv[++i];
      if (arg == "--data-dir")
        config.data_dir = value;
      else if (arg == "--db")
        config.conninfo = value;
      else if (arg == "--port")
        config.port = std::stoi(value);
      else
        return usage();
    }
    if (config.data_dir.empty() || config.conninfo.empty()) return usage();
    config.port = std::stoi(env_or("PORT", std::to_string(config.port)));
    config.site_url = "http://127.0.0.1:" + std::to_string(config.port);
    config.require_confirmation = env_or("CORVANTIS_AUTH_REQUIRE_CONFIRMATION", "0") == "1";
    config.redirect_allow =
        split_list(env_or("CORVANTIS_AUTH_REDIRECT_URLS", "corvantis-desktop://auth-callback"));
    auto setting = [](const char* name, auto fallback) {
      return static_cast<decltype(fallback)>(std::stoll(env_or(name, std::to_string(fallback))));
    };
    config.free_sign_in_failures =
        setting("CORVANTIS_AUTH_FREE_FAILURES", config.free_sign_in_failures);
    config.logins_per_address =
        setting("CORVANTIS_AUTH_LOGINS_PER_ADDRESS", config.logins_per_address);
    config.signups_per_address =
        setting("CORVANTIS_AUTH_SIGNUPS_PER_ADDRESS", config.signups_per_address);
    config.authorizes_per_address =
        setting("CORVANTIS_AUTH_AUTHORIZES_PER_ADDRESS", config.authorizes_per_address);
    config.hash_concurrency = std::max<std::size_t>(
        1, setting("CORVANTIS_AUTH_HASH_CONCURRENCY", config.hash_concurrency));
    config.trust_forwarded = env_or("CORVANTIS_AUTH_TRUST_FORWARDED", "0") == "1";
    config.session_days = setting("CORVANTIS_AUTH_SESSION_DAYS", config.session_days);
    config.refresh_reuse_seconds =
        setting("CORVANTIS_AUTH_REFRESH_REUSE_SECONDS", config.refresh_reuse_seconds);
    config.pool_size = std::max<std::size_t>(1, setting("CORVANTIS_DB_POOL", config.pool_size));
    config.pool_wait_ms = setting("CORVANTIS_DB_POOL_WAIT_MS", config.pool_wait_ms);
    config.statement_timeout_ms =
        setting("CORVANTIS_DB_STATEMENT_TIMEOUT_MS", config.statement_timeout_ms);
    // Timestamps leave the database in UTC, as the hosted service gives them.
    config.conninfo += " options='-c TimeZone=UTC' application_name=corvantis-backend";

    std::filesystem::create_directories(config.data_dir);
    const std::string secret = load_or_create_secret(config.data_dir / "jwt-secret");
    const std::string anon_key = load_or_create_anon_key(config.data_dir / "anon-key", secret);

    App app(config, secret, anon_key);
    AuthService auth(app);
    app.dummy_password_hash = hash_password(random_token(16));
    {
      auto lease = app.pool.acquire();
      app.schema = load_schema_cache(*lease, "public");
    }

    // Clients drop an idle connection after a few seconds (Node's fetch after 4): the server
    // keeps it well beyond that, so a request never goes out on a socket closed under it.
    // Waiting connections cost no worker; a request's headers have a total deadline.
    FrontLimits limits;
    limits.workers = std::max<std::size_t>(1, setting("CORVANTIS_HTTP_WORKERS", limits.workers));
    limits.max_idle = setting("CORVANTIS_HTTP_MAX_IDLE", limits.max_idle);
    limits.header_deadline = std::chrono::milliseconds(
        setting("CORVANTIS_HTTP_HEADER_DEADLINE_MS", limits.header_deadline.count()));
    limits.idle_timeout =
        std::chrono::milliseconds(setting("CORVANTIS_HTTP_IDLE_MS", limits.idle_timeout.count()));
    limits.body_deadline = std::chrono::milliseconds(
        setting("CORVANTIS_HTTP_BODY_DEADLINE_MS", limits.body_deadline.count()));
    limits.max_body_bytes = kMaxBodyBytes;
    FrontServer server(limits);
    // Told to clients in the Keep-Alive header, so they retire a connection before we do.
    server.set_keep_alive_timeout(std::max<time_t>(1, limits.idle_timeout.count() / 1000));
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_post_routing_handler(
        [](const httplib::Request& req, httplib::Response& res) { add_cors(req, res); });
    server.Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    register_auth_routes(server, app, auth);
    register_rest_routes(server, app);
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      if (res.body.empty() && res.status == 404) {
        send_json(res, 404,
                  {{"code", "PGRST125"},
                   {"message", "Invalid path specified in request URL"},
                   {"details", nullptr},
                   {"hint", nullptr}});
      } else if (res.body.empty() && res.status == 413) {
        // The body was refused unread: say so in the shape the caller's client parses.
        send_body_refusal(
            req, res, 413, "request_too_large", "PGRST413",
            "Request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
      }
    });
    // The size cap only holds for bodies that state their length: a chunked body would be
    // read whole into memory first. Our clients always send the length.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      const std::string encoding = ascii_lower(req.get_header_value("Transfer-Encoding"));
      if (encoding.find("chunked") == std::string::npos) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      send_body_refusal(req, res, 411, "length_required", "PGRST411",
                        "Request body must be sent with a Content-Length");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "request failed: %s\n", e.what());
          } catch (...) {
          }
          send_json(res, 500, {{"code", "unexpected_failure"}, {"message", "Unexpected failure"}});
        });

    std::signal(SIGPIPE, SIG_IGN);
    static FrontServer* running = &server;
    std::signal(SIGTERM, [](int) { running->stop_front(); });
    std::signal(SIGINT, [](int) { running->stop_front(); });

    if (!server.bind_front("127.0.0.1", config.port)) {
      std::cerr << "corvantis-backend: cannot listen on 127.0.0.1:" << config.port << "\n";
      return 1;
    }
    std::cerr << "corvantis-backend: listening on " << config.site_url << "\n";
    return server.run_front() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "corvantis-backend: " << e.what() << "\n";
    return 1;
  }
}
