#include "app_config.h"

#include <algorithm>
#include <cctype>

namespace corvantis::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_host_port(std::string_view hp) {
  if (hp.empty()) return false;
  // The origin lands inside a policy header: anything that could end a source list or a
  // directive, or smuggle credentials, is refused rather than escaped.
  return std::all_of(hp.begin(), hp.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
  });
}

}  // namespace

OriginResult parse_web_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos)
    return {std::nullopt, "backend address is not an absolute URL: " + std::string(url)};
  std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return {std::nullopt, "backend address must use http or https: " + std::string(url)};
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view host_port = rest.substr(0, end);
  if (!valid_host_port(host_port))
    return {std::nullopt, "backend address has an invalid host: " + std::string(url)};
  return {WebOrigin{scheme, lower(host_port)}, {}};
}

std::string content_security_policy(const WebOrigin& backend) {
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "script-src 'self'; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "img-src 'self' data:; ";
  csp += "font-src 'self'; ";
  csp += "connect-src 'self' " + std::string(kAppOrigin) + " " + backend.http() + " " +
         backend.websocket() + "; ";
  csp += "object-src 'none'; ";
  csp += "base-uri 'self'; ";
  csp += "frame-src 'none'";
  return csp;
}

}  // namespace corvantis::shell
