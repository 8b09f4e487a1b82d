// The script injected at document start of every page load: the page's bridge object and the
// link-click rule of the external opener.
#pragma once

#include <string>
#include <string_view>

namespace corvantis::shell {

inline constexpr std::string_view kMessageHandlerName = "corvantis";
inline constexpr std::string_view kDeliverFunction = "__CORVANTIS_DELIVER__";

// `call_key` is embedded as a JSON string literal; `app_origin` limits the bridge to our page.
std::string bridge_script(std::string_view call_key, std::string_view app_origin);

// The call that hands one event to the page's subscribers.
std::string event_delivery_script(std::string_view event, const std::string& payload_json,
                                  const std::string& listener_ids_json);

}  // namespace corvantis::shell
