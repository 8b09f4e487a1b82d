#include "app_context.h"

#include "lib/app_config.h"
#include "lib/bridge.h"

namespace corvantis::shell {

ContextOutcome build_app_context(std::string_view backend_url,
                                 std::span<const EmbeddedAsset> assets,
                                 const std::uint8_t (&key_bytes)[32]) {
  ContextOutcome out;
  auto origin = parse_web_origin(backend_url);
  if (!origin.origin) {
    out.error = origin.error;
    return out;
  }
  auto ctx = std::make_unique<AppContext>();
  ctx->content_security_policy = content_security_policy(*origin.origin);
  ctx->call_key = make_call_key(key_bytes);
  if (auto err = ctx->assets.load(assets)) {
    out.error = *err;
    return out;
  }
  out.context = std::move(ctx);
  return out;
}

std::string startup_failure_message(std::string_view cause) {
  return "No se pudo iniciar Corvantis: " + std::string(cause);
}

}  // namespace corvantis::shell
