#include "lib/linux/web_notifications.h"

namespace corvantis::shell {

namespace {

void on_initialize_permissions(WebKitWebContext* context, gpointer data) {
  const auto* policy = static_cast<const NotificationPolicy*>(data);
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(policy->app_origin.c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  const auto* policy = static_cast<const NotificationPolicy*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr &&
      policy->trusted(uri)) {
    webkit_permission_request_allow(request);
  } else {
    // Nothing else is ever granted: no camera, microphone, location or notifications of
    // another origin.
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_notification_clicked(WebKitNotification*, gpointer data) {
  static_cast<const NotificationPolicy*>(data)->present_window();
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  g_signal_connect(notification, "clicked", G_CALLBACK(on_notification_clicked), data);
  // WebKit's own handler shows it through the desktop's notification service.
  return FALSE;
}

}  // namespace

void wire_web_notifications(WebKitWebContext* context, WebKitWebView* view,
                            const NotificationPolicy* policy) {
  auto* data = const_cast<NotificationPolicy*>(policy);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_permissions), data);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), data);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), data);
}

}  // namespace corvantis::shell
