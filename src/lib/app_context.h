// Everything start-up prepares before the first window: the page files, the content security
// policy and the per-run call key. Built once, on the start-up thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/assets.h"

namespace corvantis::shell {

struct AppContext {
  std::string content_security_policy;
  std::string call_key;
  PageAssets assets;
};

struct ContextOutcome {
  std::unique_ptr<AppContext> context;
  std::string error;
};

ContextOutcome build_app_context(std::string_view backend_url,
                                 std::span<const EmbeddedAsset> assets,
                                 const std::uint8_t (&key_bytes)[32]);

// The start-up failure line: "No se pudo iniciar Corvantis: <cause>".
std::string startup_failure_message(std::string_view cause);
inline constexpr int kStartupFailureStatus = 101;

}  // namespace corvantis::shell
