#include "http_util.h"

namespace corvantis::backend {

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_auth_error(httplib::Response& res, int status, const std::string& code,
                     const std::string& message) {
  res.set_header("X-Supabase-Api-Version", kApiVersion);
  send_json(res, status,
            {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
}

void send_html(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header(
      "Content-Security-Policy",
      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  res.set_content(html, "text/html; charset=utf-8");
}

void add_cors(const httplib::Request& req, httplib::Response& res) {
  // The app's page has its own scheme as origin and sends no cookies: any origin may call.
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Expose-Headers",
                 "Content-Range, X-Supabase-Api-Version, Content-Location");
  if (req.method == "OPTIONS") {
    res.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PATCH, PUT, DELETE, OPTIONS");
    std::string asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers",
                   asked.empty()
                       ? "apikey, authorization, x-client-info, content-type, prefer, accept, "
                         "accept-profile, content-profile, x-supabase-api-version, range"
                       : asked);
    res.set_header("Access-Control-Max-Age", "86400");
  }
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.size() > 7 && (header.rfind("Bearer ", 0) == 0 || header.rfind("bearer ", 0) == 0)) {
    return header.substr(7);
  }
  return std::nullopt;
}

}  // namespace corvantis::backend
