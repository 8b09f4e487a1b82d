// The compiled-in application configuration: product identity, the window, the page origin and
// the content security policy. Nothing here is read at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvantis::shell {

inline constexpr std::string_view kProductName = "corvantis-desktop";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.arvelmont.corvantis-desktop";
inline constexpr std::string_view kDeepLinkScheme = "corvantis-desktop";

// The page is served from this origin; it is what the bridge trusts. WebKitGTK serves a custom
// scheme of our own. WebView2 answers a virtual https host itself (a request filter on the
// origin): a secure context with an ordinary origin and storage, without the custom-scheme
// registration whose origin and storage rules differ between runtime versions. `.localhost`
// names never leave the machine.
#ifdef _WIN32
inline constexpr std::string_view kAppOrigin = "https://corvantis.localhost";
#else
inline constexpr std::string_view kAppScheme = "corvantis";
inline constexpr std::string_view kAppOrigin = "corvantis://localhost";
#endif
inline constexpr std::string_view kPageEntry = "index.html";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Corvantis";
  int width = 1040;
  int height = 780;
  int min_width = 620;
  int min_height = 560;
};
inline constexpr WindowConfig kMainWindow{};

// scheme://host[:port] of an http(s) address, lower-cased scheme and host.
struct WebOrigin {
  std::string scheme;
  std::string host_port;
  std::string http() const { return scheme + "://" + host_port; }
  std::string websocket() const { return (scheme == "https" ? "wss://" : "ws://") + host_port; }
};

// Parses the backend base address; an error text when it is not a plain http(s) address.
struct OriginResult {
  std::optional<WebOrigin> origin;
  std::string error;
};
OriginResult parse_web_origin(std::string_view url);

std::string content_security_policy(const WebOrigin& backend);

}  // namespace corvantis::shell
