#include "lib/windows/webview_glue.h"

#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include "lib/app_config.h"
#include "lib/windows/webview_loader.h"
#include "lib/windows/wide_text.h"

namespace corvantis::shell {

namespace {

// A page brought back this many times within the window is lost: the crash dialog follows.
constexpr std::size_t kMaxReloads = 3;
constexpr std::uint64_t kReloadWindowMs = 10 * 60'000;
// Reports of a hung page this close together are one hang; the second one asks the user.
constexpr int kUnresponsiveReportsBeforeAsking = 2;
constexpr std::uint64_t kUnresponsiveGapMs = 30'000;

// Takes a string the web view allocated with CoTaskMemAlloc.
std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace

std::wstring app_resource_filter() {
  return to_wide(std::string(kAppOrigin) + "/*");
}

std::wstring response_header_block(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return to_wide(block);
}

WebViewGlue::WebViewGlue(ShellCore& core, ICoreWebView2Environment* environment,
                         ICoreWebView2* view, std::function<void(const std::string&)> on_failure,
                         std::function<void()> on_browser_exited, RecoveryHooks recovery)
    : core_(core),
      environment_(environment),
      view_(view),
      on_failure_(std::move(on_failure)),
      on_browser_exited_(std::move(on_browser_exited)),
      recovery_(std::move(recovery)) {}

std::optional<std::string> WebViewGlue::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT hr = view_->get_Settings(settings.put());
  if (FAILED(hr) || !settings)
    return "cannot configure the web view (" + hresult_text(FAILED(hr) ? hr : E_POINTER) + ")";
  // The window is the program, not a browser: no developer tools, no native objects outside
  // the bridge, no browser menu, zoom, link preview or form memory. Every refusal ends the
  // start: a setting that silently stayed on is a browser feature in a lawyer's window.
  const std::pair<const char*, HRESULT> steps[] = {
      {"developer tools cannot be turned off", settings->put_AreDevToolsEnabled(FALSE)},
      {"host objects cannot be turned off", settings->put_AreHostObjectsAllowed(FALSE)},
      {"the context menu cannot be turned off", settings->put_AreDefaultContextMenusEnabled(FALSE)},
      {"zoom cannot be turned off", settings->put_IsZoomControlEnabled(FALSE)},
      {"the status bar cannot be turned off", settings->put_IsStatusBarEnabled(FALSE)},
  };
  for (const auto& [what, result] : steps)
    if (FAILED(result)) return std::string(what) + " (" + hresult_text(result) + ")";
  // Newer settings: a runtime old enough to lack them lacks the feature too.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                         reinterpret_cast<void**>(settings3.put()))) &&
      settings3) {
    // Reload, print, find, zoom keys, back and forward; copy, paste, select-all and Tab stay.
    hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (FAILED(hr)) return "browser keys cannot be turned off (" + hresult_text(hr) + ")";
  }
  ComPtr<ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4,
                                         reinterpret_cast<void**>(settings4.put()))) &&
      settings4) {
    hr = settings4->put_IsGeneralAutofillEnabled(FALSE);
    if (SUCCEEDED(hr)) hr = settings4->put_IsPasswordAutosaveEnabled(FALSE);
    if (FAILED(hr)) return "autofill cannot be turned off (" + hresult_text(hr) + ")";
  }
  // Touch gestures: a pinch would zoom the page and a swipe would go back a page.
  ComPtr<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5,
                                         reinterpret_cast<void**>(settings5.put()))) &&
      settings5) {
    hr = settings5->put_IsPinchZoomEnabled(FALSE);
    if (FAILED(hr)) return "pinch zoom cannot be turned off (" + hresult_text(hr) + ")";
  }
  ComPtr<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6,
                                         reinterpret_cast<void**>(settings6.put()))) &&
      settings6) {
    hr = settings6->put_IsSwipeNavigationEnabled(FALSE);
    if (FAILED(hr)) return "swipe navigation cannot be turned off (" + hresult_text(hr) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> WebViewGlue::add_resource_filter() {
  // Every source kind (the document, its frames, its workers): a request for the app's host
  // that slipped past the filter would go to the network, where anything could answer it.
  ComPtr<ICoreWebView2_22> view22;
  HRESULT hr = E_NOINTERFACE;
  if (SUCCEEDED(
          view_->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(view22.put()))) &&
      view22) {
    hr = view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        app_resource_filter().c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    hr = view_->AddWebResourceRequestedFilter(app_resource_filter().c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(hr)) return "cannot serve the page (" + hresult_text(hr) + ")";
  return std::nullopt;
}

std::optional<std::string> WebViewGlue::attach() {
  if (auto err = apply_settings()) return err;
  if (auto err = add_resource_filter()) return err;

  EventRegistrationToken token{};
  HRESULT hr = view_->add_WebResourceRequested(
      make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_request(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot serve the page (" + hresult_text(hr) + ")";

  hr = view_->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_web_message(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot open the page's message channel (" + hresult_text(hr) + ")";

  hr = view_->add_NewWindowRequested(
      make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot watch for new windows (" + hresult_text(hr) + ")";

  hr = view_->add_PermissionRequested(
      make_callback<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return on_permission(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot answer permission requests (" + hresult_text(hr) + ")";

  hr = view_->add_NavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot watch navigations (" + hresult_text(hr) + ")";

  hr = view_->add_ProcessFailed(
      make_callback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return on_process_failed(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot watch the web view's processes (" + hresult_text(hr) + ")";

  hr = view_->add_NavigationCompleted(
      make_callback<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            return on_navigation_completed(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return "cannot watch page loads (" + hresult_text(hr) + ")";

  // Fires before the new document's scripts run: the old page's subscribers are gone.
  hr = view_->add_ContentLoading(make_callback<ICoreWebView2ContentLoadingEventHandler>(
                                     IID_ICoreWebView2ContentLoadingEventHandler,
                                     [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                       core_.on_document_committed();
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
  if (FAILED(hr)) return "cannot watch page loads (" + hresult_text(hr) + ")";

  // The page loads only once its script is in place, so no document runs without the bridge.
  std::wstring entry = to_wide(core_.entry_url());
  hr = view_->AddScriptToExecuteOnDocumentCreated(
      to_wide(core_.document_start_script()).c_str(),
      make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [this, entry](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
              on_failure_("cannot install the page script (" + hresult_text(result) + ")");
              return S_OK;
            }
            HRESULT navigated = view_->Navigate(entry.c_str());
            if (FAILED(navigated))
              on_failure_("cannot load the page (" + hresult_text(navigated) + ")");
            return S_OK;
          })
          .get());
  if (FAILED(hr)) return "cannot install the page script (" + hresult_text(hr) + ")";
  return std::nullopt;
}

HRESULT WebViewGlue::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  std::string uri = take_text(raw_uri);

  // Every request under the filter is answered here: one left unanswered would go on to the
  // network, where anything listening on this machine could answer for the app's origin.
  std::optional<PageResponse> page = core_.serve(uri);
  PageResponse response;
  if (page) {
    response = std::move(*page);
  } else {
    response.status = 404;
    response.reason = "Not Found";
  }
  ComPtr<IStream> body;
  *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                  static_cast<UINT>(response.body.size()));
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  HRESULT hr = environment_->CreateWebResourceResponse(
      body.get(), response.status, to_wide(response.reason).c_str(),
      response_header_block(response.headers).c_str(), answer.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(answer.get());
}

HRESULT WebViewGlue::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  args->get_Source(&raw_source);
  std::string source = take_text(raw_source);
  LPWSTR raw_text = nullptr;
  // The page script posts text; anything else did not come from it.
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;
  std::string text = take_text(raw_text);

  // {"id": n, "message": {key, cmd, args}}: the id pairs the reply with the page's promise.
  auto envelope = nlohmann::json::parse(text, nullptr, false);
  if (!envelope.is_object()) return S_OK;
  auto id = envelope.find("id");
  if (id == envelope.end() || !id->is_number_unsigned()) return S_OK;
  std::uint64_t call_id = id->get<std::uint64_t>();
  auto message = envelope.find("message");
  std::string message_text = message == envelope.end() ? "null" : message->dump();
  core_.on_message(message_text, source,
                   [this, call_id](const std::string& reply) { post_reply(call_id, reply); });
  return S_OK;
}

void WebViewGlue::post_reply(std::uint64_t id, const std::string& reply_text) {
  nlohmann::json envelope = {{"id", id}, {"reply", reply_text}};
  view_->PostWebMessageAsJson(
      to_wide(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
}

HRESULT WebViewGlue::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  args->get_Uri(&raw_uri);
  std::string uri = take_text(raw_uri);
  // Web views run without the popup blocker: a script's own window.open would reach the
  // desktop with no click unless the request says the user asked for it.
  BOOL by_user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&by_user))) by_user = FALSE;
  // Handled without a new view: the web view opens no window of its own.
  args->put_Handled(TRUE);
  core_.on_new_window(uri, by_user != FALSE);
  return S_OK;
}

HRESULT WebViewGlue::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  args->get_Uri(&raw_uri);
  std::string uri = take_text(raw_uri);
  BOOL by_user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&by_user))) by_user = FALSE;
  if (!core_.on_navigation_starting(uri, by_user != FALSE)) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebViewGlue::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The whole web view is gone; only a new one can show the page again.
    if (on_browser_exited_) on_browser_exited_();
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    // The page's process ended: the web view stays, and a reload brings the page back.
    reload_page();
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    on_unresponsive();
  }
  return S_OK;
}

void WebViewGlue::reload_page() {
  const std::uint64_t now = now_ms();
  std::erase_if(recent_reloads_, [now](std::uint64_t at) { return now - at >= kReloadWindowMs; });
  if (recent_reloads_.size() >= kMaxReloads) {
    if (recovery_.on_page_lost) recovery_.on_page_lost();
    return;
  }
  recent_reloads_.push_back(now);
  unresponsive_reports_ = 0;
  view_->Reload();
}

void WebViewGlue::on_unresponsive() {
  if (asking_) return;
  const std::uint64_t now = now_ms();
  if (unresponsive_reports_ > 0 && now - last_unresponsive_ms_ >= kUnresponsiveGapMs)
    unresponsive_reports_ = 0;
  last_unresponsive_ms_ = now;
  if (++unresponsive_reports_ < kUnresponsiveReportsBeforeAsking || !recovery_.ask_reload) return;
  asking_ = true;
  const bool reload = recovery_.ask_reload();
  asking_ = false;
  // Waiting starts the count again: asked once more only if the page hangs on.
  unresponsive_reports_ = 0;
  last_unresponsive_ms_ = now_ms();
  if (reload) reload_page();
}

HRESULT WebViewGlue::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success)) || !success) return S_OK;
  unresponsive_reports_ = 0;
  if (recovery_.on_page_loaded) recovery_.on_page_loaded();
  return S_OK;
}

std::uint64_t WebViewGlue::now_ms() const {
  return recovery_.now_ms ? recovery_.now_ms() : GetTickCount64();
}

HRESULT WebViewGlue::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
  LPWSTR raw_uri = nullptr;
  args->get_Uri(&raw_uri);
  const std::string uri = take_text(raw_uri);
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_PermissionKind(&kind);
  // Notifications for the application's own page only; nothing else for anyone.
  const bool allow =
      kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS && core_.bridge().trusted_origin(uri);
  return args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                               : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

void WebViewGlue::evaluate_script(const std::string& script) {
  view_->ExecuteScript(to_wide(script).c_str(), nullptr);
}

}  // namespace corvantis::shell
