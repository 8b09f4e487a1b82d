#include "lib/linux/gtk_shell.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "activity/tracker.h"
#include "lib/app_config.h"
#include "lib/away_setting.h"
#include "lib/bridge_script.h"
#include "lib/linux/capture_road_sampler.h"
#include "lib/linux/gtk_save_dialog.h"
#include "lib/linux/single_instance.h"
#include "lib/linux/ui_process_gl.h"
#include "lib/linux/web_memory.h"
#include "lib/linux/web_notifications.h"
#include "lib/linux/xdg_autostart.h"
#include "lib/sampling_thread.h"
#include "lib/save_text_file.h"
#include "lib/shell_core.h"
#include "platform/linux/data_folder.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace corvantis::shell {

namespace {

class GtkShell final : public WebViewHost {
 public:
  GtkShell(const AppContext& context, const std::vector<std::string>& args)
      : core_(context, *this, args) {}

  void create_window(UiProcessGl& gl);
  void start_setup();
  ShellCore& core() { return core_; }

  void evaluate_script(const std::string& script) override {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  void post_to_ui(std::function<void()> task) override {
    g_idle_add(
        [](gpointer raw) -> gboolean {
          std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(raw));
          (*task)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)));
  }
  std::optional<std::string> open_external(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = std::string("Failed to open url ") + url + ": " +
                       (error ? error->message : "unknown error");
    g_clear_error(&error);
    return text;
  }
  void present_window() override {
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

  // Before the core, which may call back into the host.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  ShellCore core_;
  platform::LinuxDurableFile files_;
  GtkSaveDialog save_dialog_{[this] { return window_ ? GTK_WINDOW(window_) : nullptr; }};
  TextFileSaver saver_{save_dialog_, files_};
  platform::SystemClock clock_;
  platform::SystemClock sampling_clock_;
  platform::SystemRandom random_;
  std::shared_ptr<RoadReport> road_report_ = std::make_shared<RoadReport>();
  XdgAutostart autostart_{user_config_folder(), autostart_entry(kDesktopEntry, own_program_path()),
                          own_program_path()};
  NotificationPolicy notifications_{
      std::string(kAppOrigin),
      [this](std::string_view uri) { return core_.bridge().trusted_origin(uri); },
      [this] { present_window(); }};
};

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto page = shell->core_.serve(uri);
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host in %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live as long as the process: no copy, no free function.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      page->body.data(), static_cast<gssize>(page->body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page->status),
                                        std::string(page->reason).c_str());
  webkit_uri_scheme_response_set_content_type(response, std::string(page->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string message;
  if (char* text = jsc_value_to_json(value, 0)) {
    message = text;
    g_free(text);
  }
  const char* uri = webkit_web_view_get_uri(shell->view_);
  // The reply may be sent after this handler returns (a call queued before setup ends).
  webkit_script_message_reply_ref(reply);
  JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  shell->core_.on_message(message, uri ? uri : "", [reply, js_context](const std::string& text) {
    JSCValue* answer = jsc_value_new_string(js_context, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  });
  return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool by_user = webkit_navigation_action_is_user_gesture(action);
  ShellCore& core = static_cast<GtkShell*>(self)->core_;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The window has no address bar: the page never leaves the app's origin in it.
    if (uri && core.on_navigation_starting(uri, by_user)) return FALSE;
  } else if (uri) {
    core.on_new_window(uri, by_user);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->core_.on_document_committed();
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

void GtkShell::create_window(UiProcessGl& gl) {
  // WebDriver starts the app with this variable set; only then is the view open to automation.
  const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  WebKitWebContext* web_context = new_lean_web_context();
  // WebKit has opened (or failed to open) its EGL display in this process; the web process,
  // launched with the first view, gets the session's environment.
  gl.release();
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
  std::string script = core_.document_start_script();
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
  apply_lean_settings(settings);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // No reload, inspect or "open in new window" menu: the page is the whole program.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*) { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  wire_web_notifications(web_context, view_, &notifications_);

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

  webkit_web_view_load_uri(view_, core_.entry_url().c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window);
}

[[noreturn]] void fail_startup(const std::string& cause);

void GtkShell::start_setup() {
  auto folder = platform::application_data_folder();
  EngineServices services{
      folder.path,
      folder.error,
      files_,
      clock_,
      random_,
      [this](activity::ActivityTracker& tracker, std::function<void()> on_changed) {
        {
          std::lock_guard lock(tracker.mutex());
          tracker.state().away.minimum_seconds = away_minimum_seconds();
        }
        auto report = road_report_;
        // A copy made before the call: the arguments below may be evaluated in any order.
        std::function<void()> on_opened = on_changed;
        return start_sampling_thread(
            tracker, sampling_clock_,
            [report, on_opened] {
              // Thread names are limited to 15 bytes.
              pthread_setname_np(pthread_self(), "corvantis-samp");
              return open_road_sampler(report, on_opened);
            },
            std::move(on_changed));
      }};
  core_.add_shell_command("get_capture_road", [report = road_report_](const nlohmann::json&) {
    return report->outcome();
  });
  add_autostart_commands(core_, &autostart_);
  add_save_text_file_command(core_, &saver_);
  core_.start_setup(services, [](std::optional<std::string> err) {
    if (err) fail_startup(*err);
  });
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
  UiProcessGl gl = UiProcessGl::withhold();
  // No command-line options: GTK gets no arguments to interpret.
  if (!gtk_init_check(nullptr, nullptr))
    fail_startup("cannot open the display (is DISPLAY set to a running X server?)");

  // The shell lives until the process ends; the sampling thread holds a pointer into it.
  auto* shell = new GtkShell(context, args);
  shell->create_window(gl);
  // The store loads while the loop runs and the web view starts; calls wait for it.
  shell->start_setup();
  instance.serve(
      [shell](const std::vector<std::string>& later) { shell->core().on_second_start(later); });

  gtk_main();
  // Closing the window ends the process; nothing is saved at exit.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace corvantis::shell
