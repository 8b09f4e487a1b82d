// Doubles of the WebView2 SDK's COM interfaces that the web-view glue calls: they record what
// the glue asks of the web view and let a test raise the web view's events. Every method the
// glue does not call answers E_NOTIMPL.
#pragma once

#include <objidl.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "WebView2.h"
#include "lib/windows/com_callback.h"

namespace corvantis::shell::testing {

#define CORVANTIS_FAKE_NOTIMPL(name, params)       \
  HRESULT STDMETHODCALLTYPE name params override { \
    return E_NOTIMPL;                              \
  }

// IUnknown for one interface, reference-counted; created with one reference.
template <typename I>
class Fake : public I {
 public:
  explicit Fake(REFIID iid) : iid_(iid) {}
  virtual ~Fake() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  IID iid_;
  std::atomic<ULONG> refs_{1};
};

// A text handed out the way the web view hands out texts (the caller frees it).
inline LPWSTR co_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

inline std::string narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

class FakeResponse final : public Fake<ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse() : Fake(IID_ICoreWebView2WebResourceResponse) {}
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;

  CORVANTIS_FAKE_NOTIMPL(get_Content, (IStream**))
  CORVANTIS_FAKE_NOTIMPL(put_Content, (IStream*))
  CORVANTIS_FAKE_NOTIMPL(get_Headers, (ICoreWebView2HttpResponseHeaders**))
  CORVANTIS_FAKE_NOTIMPL(get_StatusCode, (int*))
  CORVANTIS_FAKE_NOTIMPL(put_StatusCode, (int))
  CORVANTIS_FAKE_NOTIMPL(get_ReasonPhrase, (LPWSTR*))
  CORVANTIS_FAKE_NOTIMPL(put_ReasonPhrase, (LPCWSTR))
};

class FakeEnvironment final : public Fake<ICoreWebView2Environment> {
 public:
  FakeEnvironment() : Fake(IID_ICoreWebView2Environment) {}

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto* response = new FakeResponse;
    response->status = status;
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    if (content) {
      char buf[4096];
      ULONG n = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &n)) && n > 0) response->body.append(buf, n);
    }
    *out = response;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(CreateCoreWebView2Controller,
                         (HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*))
  CORVANTIS_FAKE_NOTIMPL(get_BrowserVersionString, (LPWSTR*))
  CORVANTIS_FAKE_NOTIMPL(add_NewBrowserVersionAvailable,
                         (ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                          EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_NewBrowserVersionAvailable, (EventRegistrationToken))
};

class FakeRequest final : public Fake<ICoreWebView2WebResourceRequest> {
 public:
  explicit FakeRequest(std::wstring uri)
      : Fake(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(put_Uri, (LPCWSTR))
  CORVANTIS_FAKE_NOTIMPL(get_Method, (LPWSTR*))
  CORVANTIS_FAKE_NOTIMPL(put_Method, (LPCWSTR))
  CORVANTIS_FAKE_NOTIMPL(get_Content, (IStream**))
  CORVANTIS_FAKE_NOTIMPL(put_Content, (IStream*))
  CORVANTIS_FAKE_NOTIMPL(get_Headers, (ICoreWebView2HttpRequestHeaders**))

 private:
  std::wstring uri_;
};

class FakeResourceArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit FakeResourceArgs(std::wstring uri)
      : Fake(IID_ICoreWebView2WebResourceRequestedEventArgs), uri_(std::move(uri)) {}
  ComPtr<ICoreWebView2WebResourceResponse> response;

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = new FakeRequest(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = r;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(get_Response, (ICoreWebView2WebResourceResponse**))
  CORVANTIS_FAKE_NOTIMPL(GetDeferral, (ICoreWebView2Deferral**))
  CORVANTIS_FAKE_NOTIMPL(get_ResourceContext, (COREWEBVIEW2_WEB_RESOURCE_CONTEXT*))

 private:
  std::wstring uri_;
};

class FakeMessageArgs final : public Fake<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `is_text` false: the page posted something other than a string.
  FakeMessageArgs(std::wstring source, std::wstring message, bool is_text = true)
      : Fake(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        message_(std::move(message)),
        is_text_(is_text) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!is_text_) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    *value = co_text(message_);
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(get_WebMessageAsJson, (LPWSTR*))

 private:
  std::wstring source_, message_;
  bool is_text_;
};

class FakeNewWindowArgs final : public Fake<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  FakeNewWindowArgs(std::wstring uri, BOOL user_initiated)
      : Fake(IID_ICoreWebView2NewWindowRequestedEventArgs),
        uri_(std::move(uri)),
        user_initiated_(user_initiated) {}
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(put_NewWindow, (ICoreWebView2*))
  CORVANTIS_FAKE_NOTIMPL(get_NewWindow, (ICoreWebView2**))
  CORVANTIS_FAKE_NOTIMPL(get_Handled, (BOOL*))
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_initiated_;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(GetDeferral, (ICoreWebView2Deferral**))
  CORVANTIS_FAKE_NOTIMPL(get_WindowFeatures, (ICoreWebView2WindowFeatures**))

 private:
  std::wstring uri_;
  BOOL user_initiated_;
};

// The web view's settings, up to the sixth version of the interface (or only the first, as an
// old runtime has). Records each value put; a setting named in `failing` refuses.
class FakeSettings final : public ICoreWebView2Settings6 {
 public:
  explicit FakeSettings(bool old_runtime) : old_runtime_(old_runtime) {}
  virtual ~FakeSettings() = default;
  std::map<std::string, BOOL> values;
  std::string failing;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2Settings);
    if (!old_runtime_)
      known = known || IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
              IsEqualIID(riid, IID_ICoreWebView2Settings3) ||
              IsEqualIID(riid, IID_ICoreWebView2Settings4) ||
              IsEqualIID(riid, IID_ICoreWebView2Settings5) ||
              IsEqualIID(riid, IID_ICoreWebView2Settings6);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ICoreWebView2Settings6*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

#define CORVANTIS_FAKE_SETTING(name)                           \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    *value = values.count(#name) ? values[#name] : TRUE;       \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    if (failing == #name) return E_ACCESSDENIED;               \
    values[#name] = value;                                     \
    return S_OK;                                               \
  }
  CORVANTIS_FAKE_SETTING(IsScriptEnabled)
  CORVANTIS_FAKE_SETTING(IsWebMessageEnabled)
  CORVANTIS_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
  CORVANTIS_FAKE_SETTING(IsStatusBarEnabled)
  CORVANTIS_FAKE_SETTING(AreDevToolsEnabled)
  CORVANTIS_FAKE_SETTING(AreDefaultContextMenusEnabled)
  CORVANTIS_FAKE_SETTING(AreHostObjectsAllowed)
  CORVANTIS_FAKE_SETTING(IsZoomControlEnabled)
  CORVANTIS_FAKE_SETTING(IsBuiltInErrorPageEnabled)
  CORVANTIS_FAKE_SETTING(AreBrowserAcceleratorKeysEnabled)
  CORVANTIS_FAKE_SETTING(IsPasswordAutosaveEnabled)
  CORVANTIS_FAKE_SETTING(IsGeneralAutofillEnabled)
  CORVANTIS_FAKE_SETTING(IsPinchZoomEnabled)
  CORVANTIS_FAKE_SETTING(IsSwipeNavigationEnabled)
#undef CORVANTIS_FAKE_SETTING
  CORVANTIS_FAKE_NOTIMPL(get_UserAgent, (LPWSTR*))
  CORVANTIS_FAKE_NOTIMPL(put_UserAgent, (LPCWSTR))

 private:
  bool old_runtime_;
  std::atomic<ULONG> refs_{1};
};

class FakeNavigationArgs final : public Fake<ICoreWebView2NavigationStartingEventArgs> {
 public:
  FakeNavigationArgs(std::wstring uri, BOOL user_initiated)
      : Fake(IID_ICoreWebView2NavigationStartingEventArgs),
        uri_(std::move(uri)),
        user_initiated_(user_initiated) {}
  BOOL cancelled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancelled = value;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(get_IsRedirected, (BOOL*))
  CORVANTIS_FAKE_NOTIMPL(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders**))
  CORVANTIS_FAKE_NOTIMPL(get_Cancel, (BOOL*))
  CORVANTIS_FAKE_NOTIMPL(get_NavigationId, (UINT64*))

 private:
  std::wstring uri_;
  BOOL user_initiated_;
};

class FakeProcessFailedArgs final : public Fake<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Fake(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class FakeNavigationCompletedArgs final : public Fake<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit FakeNavigationCompletedArgs(BOOL success)
      : Fake(IID_ICoreWebView2NavigationCompletedEventArgs), success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                      : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(get_NavigationId, (UINT64*))

 private:
  BOOL success_;
};

class FakePermissionArgs final : public Fake<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  FakePermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Fake(IID_ICoreWebView2PermissionRequestedEventArgs), uri_(std::move(uri)), kind_(kind) {}
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(get_IsUserInitiated, (BOOL*))
  CORVANTIS_FAKE_NOTIMPL(get_State, (COREWEBVIEW2_PERMISSION_STATE*))
  CORVANTIS_FAKE_NOTIMPL(GetDeferral, (ICoreWebView2Deferral**))

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

// The web view: records scripts, filters, navigations and posted messages; raises events.
class FakeWebView final : public Fake<ICoreWebView2> {
 public:
  // `old_runtime`: settings without their newer interfaces.
  explicit FakeWebView(bool old_runtime = false)
      : Fake(IID_ICoreWebView2), settings(new FakeSettings(old_runtime)) {
    settings->Release();  // the ComPtr holds the only reference
  }

  ComPtr<FakeSettings> settings;
  int reloads = 0;

  std::vector<std::wstring> document_scripts;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> posted_json;
  std::vector<std::wstring> executed_scripts;
  // When set, the document-script registration completes with this result.
  HRESULT script_registration_result = S_OK;

  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  ComPtr<ICoreWebView2PermissionRequestedEventHandler> on_permission;
  ComPtr<ICoreWebView2ContentLoadingEventHandler> on_content_loading;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation_starting;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> on_process_failed;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> on_navigation_completed;

  // Raising events, as the web view does on its UI thread.
  ComPtr<FakeResourceArgs> request(const std::wstring& uri) {
    ComPtr<FakeResourceArgs> args;
    *args.put() = new FakeResourceArgs(uri);
    if (on_resource) on_resource->Invoke(this, args.get());
    return args;
  }
  void post(const std::wstring& source, const std::wstring& text, bool is_text = true) {
    ComPtr<FakeMessageArgs> args;
    *args.put() = new FakeMessageArgs(source, text, is_text);
    if (on_message) on_message->Invoke(this, args.get());
  }
  ComPtr<FakePermissionArgs> ask_permission(const std::wstring& uri,
                                            COREWEBVIEW2_PERMISSION_KIND kind) {
    ComPtr<FakePermissionArgs> args;
    *args.put() = new FakePermissionArgs(uri, kind);
    if (on_permission) on_permission->Invoke(this, args.get());
    return args;
  }
  ComPtr<FakeNewWindowArgs> open_window(const std::wstring& uri, BOOL user_initiated = TRUE) {
    ComPtr<FakeNewWindowArgs> args;
    *args.put() = new FakeNewWindowArgs(uri, user_initiated);
    if (on_new_window) on_new_window->Invoke(this, args.get());
    return args;
  }
  ComPtr<FakeNavigationArgs> navigate(const std::wstring& uri, BOOL user_initiated) {
    ComPtr<FakeNavigationArgs> args;
    *args.put() = new FakeNavigationArgs(uri, user_initiated);
    if (on_navigation_starting) on_navigation_starting->Invoke(this, args.get());
    return args;
  }
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    ComPtr<FakeProcessFailedArgs> args;
    *args.put() = new FakeProcessFailedArgs(kind);
    if (on_process_failed) on_process_failed->Invoke(this, args.get());
  }
  void load_new_document() {
    if (on_content_loading) on_content_loading->Invoke(this, nullptr);
  }
  void complete_navigation(BOOL success) {
    ComPtr<FakeNavigationCompletedArgs> args;
    *args.put() = new FakeNavigationCompletedArgs(success);
    if (on_navigation_completed) on_navigation_completed->Invoke(this, args.get());
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    document_scripts.emplace_back(script);
    if (done) done->Invoke(script_registration_result, L"script-1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    on_resource = h;
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    on_message = h;
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    on_new_window = h;
    token->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* token) override {
    on_content_loading = h;
    token->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted_json.emplace_back(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    executed_scripts.emplace_back(script);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings->AddRef();
    *out = settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    on_navigation_starting = h;
    token->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    on_process_failed = h;
    token->value = 6;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(get_Source, (LPWSTR*))
  CORVANTIS_FAKE_NOTIMPL(NavigateToString, (LPCWSTR))
  CORVANTIS_FAKE_NOTIMPL(remove_NavigationStarting, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(remove_ContentLoading, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(add_SourceChanged,
                         (ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_SourceChanged, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(add_HistoryChanged,
                         (ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_HistoryChanged, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    on_navigation_completed = h;
    token->value = 7;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(remove_NavigationCompleted, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(add_FrameNavigationStarting,
                         (ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_FrameNavigationStarting, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(add_FrameNavigationCompleted,
                         (ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_FrameNavigationCompleted, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(add_ScriptDialogOpening,
                         (ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_ScriptDialogOpening, (EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    on_permission = h;
    token->value = 5;
    return S_OK;
  }
  CORVANTIS_FAKE_NOTIMPL(remove_PermissionRequested, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(remove_ProcessFailed, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR))
  CORVANTIS_FAKE_NOTIMPL(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                          ICoreWebView2CapturePreviewCompletedHandler*))
  CORVANTIS_FAKE_NOTIMPL(PostWebMessageAsString, (LPCWSTR))
  CORVANTIS_FAKE_NOTIMPL(remove_WebMessageReceived, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(CallDevToolsProtocolMethod,
                         (LPCWSTR, LPCWSTR,
                          ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
  CORVANTIS_FAKE_NOTIMPL(get_BrowserProcessId, (UINT32*))
  CORVANTIS_FAKE_NOTIMPL(get_CanGoBack, (BOOL*))
  CORVANTIS_FAKE_NOTIMPL(get_CanGoForward, (BOOL*))
  CORVANTIS_FAKE_NOTIMPL(GoBack, ())
  CORVANTIS_FAKE_NOTIMPL(GoForward, ())
  CORVANTIS_FAKE_NOTIMPL(GetDevToolsProtocolEventReceiver,
                         (LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**))
  CORVANTIS_FAKE_NOTIMPL(Stop, ())
  CORVANTIS_FAKE_NOTIMPL(remove_NewWindowRequested, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(add_DocumentTitleChanged,
                         (ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_DocumentTitleChanged, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(get_DocumentTitle, (LPWSTR*))
  CORVANTIS_FAKE_NOTIMPL(AddHostObjectToScript, (LPCWSTR, VARIANT*))
  CORVANTIS_FAKE_NOTIMPL(RemoveHostObjectFromScript, (LPCWSTR))
  CORVANTIS_FAKE_NOTIMPL(OpenDevToolsWindow, ())
  CORVANTIS_FAKE_NOTIMPL(add_ContainsFullScreenElementChanged,
                         (ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                          EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_ContainsFullScreenElementChanged, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(get_ContainsFullScreenElement, (BOOL*))
  CORVANTIS_FAKE_NOTIMPL(remove_WebResourceRequested, (EventRegistrationToken))
  CORVANTIS_FAKE_NOTIMPL(RemoveWebResourceRequestedFilter,
                         (const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT))
  CORVANTIS_FAKE_NOTIMPL(add_WindowCloseRequested,
                         (ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*))
  CORVANTIS_FAKE_NOTIMPL(remove_WindowCloseRequested, (EventRegistrationToken))
};

#undef CORVANTIS_FAKE_NOTIMPL

}  // namespace corvantis::shell::testing
