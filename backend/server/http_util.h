#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace corvantis::backend {

inline constexpr const char* kApiVersion = "2024-01-01";

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
// Auth service error shape: {"code", "message"} plus the API version header the client checks.
void send_auth_error(httplib::Response& res, int status, const std::string& code,
                     const std::string& message);
void send_html(httplib::Response& res, int status, const std::string& html);
void add_cors(const httplib::Request& req, httplib::Response& res);

std::string escape_html(std::string_view text);
std::optional<std::string> bearer_token(const httplib::Request& req);

}  // namespace corvantis::backend
