#include "lib/linux/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "activity/store.h"
#include "lib/app_config.h"
#include "lib/bridge.h"
#include "lib/bridge_script.h"
#include "lib/deep_link.h"
#include "lib/linux/sampling_thread.h"
#include "lib/linux/single_instance.h"
#include "platform/linux/data_folder.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace corvantis::shell {

namespace {

using nlohmann::json;

constexpr const char* kFocusChanged = "focus-changed";
constexpr const char* kNewLinkEvent = "deep-link://new-url";

std::optional<std::string> open_external(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text =
      std::string("Failed to open url ") + url + ": " + (error ? error->message : "unknown error");
  g_clear_error(&error);
  return text;
}

struct PendingCall {
  json message;
  std::string page_uri;
  WebKitScriptMessageReply* reply;
  JSCContext* js_context;
};

class GtkShell {
 public:
  GtkShell(const AppContext& context, std::optional<std::vector<std::string>> deep_link)
      : context_(context),
        bridge_(context.call_key, std::string(kAppOrigin), std::move(deep_link), open_external) {}

  bool create_window();
  std::optional<std::string> setup();
  void emit(const std::string& event, const json& payload);
  void emit_new_link() {
    if (bridge_.current_link()) emit(kNewLinkEvent, *bridge_.current_link());
  }
  // A later start of the app handed over its command line.
  void on_second_start(const std::vector<std::string>& args) {
    if (auto link = current_deep_link(args, kDeepLinkScheme)) emit(kNewLinkEvent, *link);
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_focus_changed_idle(gpointer self);

  void answer(const json& message, const std::string& page_uri, WebKitScriptMessageReply* reply,
              JSCContext* js_context);

  const AppContext& context_;
  Bridge bridge_;
  platform::LinuxDurableFile files_;
  platform::SystemClock clock_;
  platform::SystemRandom random_;
  std::unique_ptr<activity::ActivityTracker> tracker_;
  std::vector<PendingCall> pending_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!shell->bridge_.trusted_origin(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host in %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const PageFile& file = shell->context_.assets.lookup(webkit_uri_scheme_request_get_path(request));
  // The bytes live as long as the process: no copy, no free function.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              shell->context_.content_security_policy.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkShell::answer(const json& message, const std::string& page_uri,
                      WebKitScriptMessageReply* reply, JSCContext* js_context) {
  BridgeReply outcome = bridge_.handle(message, page_uri);
  nlohmann::ordered_json wire = nlohmann::ordered_json::object();
  wire["ok"] = outcome.ok;
  wire[outcome.ok ? "value" : "error"] = std::move(outcome.value);
  // Sent as JSON text and parsed by the page script: a structured reply value would not keep
  // the key order of records.
  std::string text = wire.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(js_context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  json message;
  if (char* text = jsc_value_to_json(value, 0)) {
    message = json::parse(text, nullptr, false);
    g_free(text);
  }
  const char* uri = webkit_web_view_get_uri(shell->view_);
  std::string page_uri = uri ? uri : "";
  JSCContext* js_context = jsc_value_get_context(value);
  if (!shell->bridge_.ready()) {
    // Calls that arrive before the store is loaded wait for it and are answered in order.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js_context);
    shell->pending_.push_back({std::move(message), std::move(page_uri), reply, js_context});
    return TRUE;
  }
  shell->answer(message, page_uri, reply, js_context);
  return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  // There are no further windows: an allowed address goes to the desktop, anything else is
  // dropped.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && opener_scope_allows(uri)) {
    if (auto err = open_external(uri)) std::fprintf(stderr, "corvantis: %s\n", err->c_str());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's handlers.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->bridge_.events().clear();
}

WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

gboolean GtkShell::on_focus_changed_idle(gpointer self) {
  static_cast<GtkShell*>(self)->emit(kFocusChanged, nullptr);
  return G_SOURCE_REMOVE;
}

void GtkShell::emit(const std::string& event, const json& payload) {
  auto ids = bridge_.events().listeners(event);
  if (ids.empty() || !view_) return;
  std::string js = event_delivery_script(event, payload.dump(), json(ids).dump());
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

bool GtkShell::create_window() {
  // WebDriver starts the app with this variable set; only then is the view open to automation.
  const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  WebKitWebContext* web_context = webkit_web_context_new();
  // One small page, loaded once from memory: the smallest caches are enough.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  std::string scheme(kAppScheme);
  // Secure (the auth client needs crypto.subtle) and CORS-enabled (module scripts); not local,
  // which would take away storage.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_app_request, this,
                                         nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(context_.call_key, kAppOrigin);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string handler(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The inspector only for automated runs: a user's view does not open developer tools.
  webkit_settings_set_enable_developer_extras(settings, automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(kMainWindow.title).c_str());
  gtk_window_set_role(window, std::string(kMainWindow.label).c_str());
  gtk_window_set_default_size(window, kMainWindow.width, kMainWindow.height);
  GdkGeometry geometry{};
  geometry.min_width = kMainWindow.min_width;
  geometry.min_height = kMainWindow.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  std::string entry = std::string(kAppOrigin) + "/" + std::string(kPageEntry);
  webkit_web_view_load_uri(view_, entry.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window);
  return true;
}

std::optional<std::string> GtkShell::setup() {
  auto folder = platform::application_data_folder();
  if (!folder.error.empty()) return folder.error;
  auto loaded = activity::load_store(folder.path, files_, clock_, random_);
  if (!loaded.tracker) return loaded.error;
  tracker_ = std::move(loaded.tracker);
  activity::ActivityTracker* tracker = tracker_.get();
  bridge_.attach_engine([tracker](std::string_view name, const json& args) {
    auto outcome = activity::dispatch_command(*tracker, name, args);
    return BridgeReply{outcome.ok, std::move(outcome.value)};
  });
  // The sampling thread only posts to the main loop; delivery happens there.
  if (auto err =
          start_sampling_thread(*tracker, [this] { g_idle_add(on_focus_changed_idle, this); }))
    return err;
  for (auto& call : pending_) {
    answer(call.message, call.page_uri, call.reply, call.js_context);
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.js_context);
  }
  pending_.clear();
  return std::nullopt;
}

[[noreturn]] void fail_startup(const std::string& cause) {
  std::fprintf(stderr, "%s\n", startup_failure_message(cause).c_str());
  std::fflush(stderr);
  // Nothing is saved and no destructor runs: WebKit's threads may still be working.
  _exit(kStartupFailureStatus);
}

}  // namespace

int run_gtk_shell(const AppContext& context, const std::vector<std::string>& args) {
  // One app per data folder: a second start gives its sign-in link to the first and ends.
  static SingleInstance instance;
  if (auto folder = platform::application_data_folder(); folder.error.empty()) {
    if (instance.forward_or_listen(folder.path.string(), args)) return 0;
  }

  g_set_prgname(std::string(kProductName).c_str());
  g_set_application_name("Corvantis");
  // No command-line options: GTK gets no arguments to interpret.
  if (!gtk_init_check(nullptr, nullptr))
    fail_startup("cannot open the display (is DISPLAY set to a running X server?)");

  // The shell lives until the process ends; the sampling thread holds a pointer into it.
  auto* shell = new GtkShell(context, current_deep_link(args, kDeepLinkScheme));
  shell->emit_new_link();  // no page yet: it picks the link up through the current-link query
  if (!shell->create_window()) fail_startup("cannot create the window");
  if (auto err = shell->setup()) fail_startup(*err);
  instance.serve([shell](const std::vector<std::string>& later) { shell->on_second_start(later); });

  gtk_main();
  // Closing the window ends the process; nothing is saved at exit.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace corvantis::shell
