// Wires the shell core to one WebView2 web view: the page's files served on the app's origin
// with their headers, the page script injected into every document, bridge calls carried over
// the web view's message channel, events run as script, and new-window requests handed to the
// desktop. Talks to the web view only through the SDK's COM interfaces, so its tests run it
// against doubles of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "lib/shell_core.h"
#include "lib/windows/com_callback.h"

namespace corvantis::shell {

// What the shell does when the page's process fails. Any hook may be empty.
struct RecoveryHooks {
  // The page's process kept ending and reloads did not bring it back for good: the shell shows
  // its crash dialog.
  std::function<void()> on_page_lost;
  // The page has hung for a while: true to reload it, false to wait for it. Modal; reports
  // that arrive meanwhile are not asked about again.
  std::function<bool()> ask_reload;
  // A top-level navigation completed with a page.
  std::function<void()> on_page_loaded;
  // Milliseconds of a steady clock; GetTickCount64 when empty.
  std::function<std::uint64_t()> now_ms;
};

class WebViewGlue {
 public:
  // `on_failure` hears a web-view step that failed after attach() returned (the page script's
  // registration, which completes later); the shell treats it as a failed start.
  // `on_browser_exited` hears that the web view's browser process ended: this web view is dead
  // and the shell decides whether to make a new one.
  WebViewGlue(ShellCore& core, ICoreWebView2Environment* environment, ICoreWebView2* view,
              std::function<void(const std::string&)> on_failure,
              std::function<void()> on_browser_exited = {}, RecoveryHooks recovery = {});

  // Installs the handlers and the page script, then starts loading the page once the script is
  // in place. An error text when the web view refuses a step.
  std::optional<std::string> attach();

  // Runs script in the page; used for events.
  void evaluate_script(const std::string& script);

 private:
  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_unresponsive();
  // Reloads the page unless it has been reloaded too often lately; then the page is lost.
  void reload_page();
  std::uint64_t now_ms() const;
  std::optional<std::string> apply_settings();
  std::optional<std::string> add_resource_filter();
  void post_reply(std::uint64_t id, const std::string& reply_text);

  ShellCore& core_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2> view_;
  std::function<void(const std::string&)> on_failure_;
  std::function<void()> on_browser_exited_;
  RecoveryHooks recovery_;
  // When the page was reloaded after a failure, within the recent window.
  std::vector<std::uint64_t> recent_reloads_;
  // Reports of a hung page in a row, and when the last came.
  int unresponsive_reports_ = 0;
  std::uint64_t last_unresponsive_ms_ = 0;
  bool asking_ = false;
};

// The address filter under which the web view hands requests to the glue.
std::wstring app_resource_filter();

// The header block of a web resource response: "Name: value" lines joined by CRLF.
std::wstring response_header_block(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace corvantis::shell
