// Web notifications in the GTK shell: the application's own origin may show them (granted up
// front and on request), every other origin is refused; WebKit shows them through the desktop's
// notification service, and clicking one brings the window to the front (the page then picks
// its tab in the notification's click handler).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace corvantis::shell {

struct NotificationPolicy {
  // The origin granted up front, e.g. "corvantis://localhost".
  std::string app_origin;
  // Whether a page address lies on the application's own origin.
  std::function<bool(std::string_view uri)> trusted;
  std::function<void()> present_window;
};

// `policy` must live as long as the view.
void wire_web_notifications(WebKitWebContext* context, WebKitWebView* view,
                            const NotificationPolicy* policy);

}  // namespace corvantis::shell
