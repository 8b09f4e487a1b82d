// The web-view glue against doubles of the WebView2 interfaces: what it installs in the web
// view, how it serves the page, how bridge calls and their replies travel, events and new-window
// requests. The shell core behind it is the real one, with a small page of fixture files.
#include "lib/windows/webview_glue.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_config.h"
#include "lib/assets.h"
#include "lib/bridge_script.h"
#include "lib/windows/tests/fake_webview2.h"
#include "lib/windows/webview_loader.h"
#include "lib/windows/wide_text.h"
#include "platform/windows/durable_file.h"
#include "platform/windows/system.h"

namespace corvantis::shell {
namespace {

using nlohmann::json;
using testing::FakeEnvironment;
using testing::FakeResponse;
using testing::FakeWebView;

const std::wstring kPage = L"https://corvantis.localhost/index.html";

class TestHost final : public WebViewHost {
 public:
  WebViewGlue* glue = nullptr;
  std::vector<std::string> opened;
  int presented = 0;
  void evaluate_script(const std::string& script) override {
    if (glue) glue->evaluate_script(script);
  }
  void post_to_ui(std::function<void()> task) override { task(); }
  std::optional<std::string> open_external(const std::string& url) override {
    opened.push_back(url);
    return std::nullopt;
  }
  void present_window() override { ++presented; }
};

std::string read_fixture(const std::string& relative) {
  for (const auto& asset : embedded_assets()) {
    if (relative == asset.path)
      return *brotli_decompress(asset.data, asset.size, asset.original_size);
  }
  return {};
}

std::filesystem::path scratch_folder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::filesystem::path(temp) /
         (L"corvantis-glue-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()));
}

class Glue : public ::testing::Test {
 protected:
  // Makes the glue around a fresh double; `attach()`'s result.
  std::optional<std::string> attach(std::vector<std::string> args = {}, bool old_runtime = false,
                                    std::string failing_setting = "") {
    std::uint8_t key[32] = {1, 2, 3};
    auto built = build_app_context("http://127.0.0.1:54321", embedded_assets(), key);
    EXPECT_TRUE(built.context) << built.error;
    context = std::move(built.context);
    core = std::make_unique<ShellCore>(*context, host, args);
    *view.put() = new FakeWebView(old_runtime);
    view->settings->failing = std::move(failing_setting);
    *environment.put() = new FakeEnvironment;
    RecoveryHooks recovery{
        [this] { ++pages_lost; },
        [this] {
          ++asked;
          // A report that arrives while the question is open is not a second question.
          view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
          return answer_reload;
        },
        [this] { ++pages_loaded; },
        [this] { return now_ms; },
    };
    glue = std::make_unique<WebViewGlue>(
        *core, environment.get(), view.get(),
        [this](const std::string& e) { failures.push_back(e); }, [this] { ++browser_exits; },
        std::move(recovery));
    host.glue = glue.get();
    return glue->attach();
  }
  void start(std::vector<std::string> args = {}) {
    ASSERT_EQ(attach(std::move(args)), std::nullopt);
  }

  void setup() {
    EngineServices services{scratch_folder(),
                            "",
                            files,
                            clock,
                            random,
                            [](activity::ActivityTracker&, std::function<void()>) {
                              return std::optional<std::string>();
                            }};
    ASSERT_EQ(core->setup(services), std::nullopt);
  }

  // Posts one call as the page script does and returns the reply the page gets, if any.
  std::optional<json> call(const std::string& cmd, json args = json::object(),
                           const std::wstring& source = kPage, std::string key = "") {
    if (key.empty()) key = context->call_key;
    std::size_t before = view->posted_json.size();
    json envelope = {{"id", ++next_id},
                     {"message", {{"key", key}, {"cmd", cmd}, {"args", std::move(args)}}}};
    view->post(source, to_wide(envelope.dump()));
    if (view->posted_json.size() == before) return std::nullopt;
    json posted = json::parse(to_utf8(view->posted_json.back()));
    EXPECT_EQ(posted["id"], next_id);
    return json::parse(posted["reply"].get<std::string>());
  }

  TestHost host;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<ShellCore> core;
  ComPtr<FakeWebView> view;
  ComPtr<FakeEnvironment> environment;
  std::unique_ptr<WebViewGlue> glue;
  std::vector<std::string> failures;
  int browser_exits = 0;
  int pages_lost = 0;
  int pages_loaded = 0;
  int asked = 0;
  bool answer_reload = false;
  std::uint64_t now_ms = 5'000'000;
  platform::WindowsDurableFile files;
  platform::SystemClock clock;
  platform::SystemRandom random;
  int next_id = 0;
};

TEST_F(Glue, InstallsTheBridgeScriptAndTheFilterThenLoadsThePage) {
  start();
  ASSERT_EQ(view->filters.size(), 1u);
  EXPECT_EQ(view->filters[0].first, L"https://corvantis.localhost/*");
  EXPECT_EQ(view->filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  ASSERT_EQ(view->document_scripts.size(), 1u);
  EXPECT_EQ(to_utf8(view->document_scripts[0]), core->document_start_script());
  EXPECT_NE(to_utf8(view->document_scripts[0]).find(context->call_key), std::string::npos);
  EXPECT_NE(to_utf8(view->document_scripts[0]).find("chrome.webview"), std::string::npos);
  EXPECT_EQ(view->navigations, std::vector<std::wstring>{kPage});
  EXPECT_TRUE(failures.empty());
}

TEST_F(Glue, NoPageLoadsWhenItsScriptCannotBeInstalled) {
  std::uint8_t key[32] = {};
  context = build_app_context("http://127.0.0.1:54321", embedded_assets(), key).context;
  core = std::make_unique<ShellCore>(*context, host, std::vector<std::string>{});
  *view.put() = new FakeWebView;
  view->script_registration_result = E_ACCESSDENIED;
  *environment.put() = new FakeEnvironment;
  WebViewGlue failing(*core, environment.get(), view.get(),
                      [this](const std::string& e) { failures.push_back(e); });
  ASSERT_EQ(failing.attach(), std::nullopt);
  EXPECT_TRUE(view->navigations.empty());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("0x80070005"), std::string::npos);
}

TEST_F(Glue, ServesThePageFilesWithThePolicyAndFallsBackToIndex) {
  start();
  const std::string index = read_fixture("/index.html");
  const std::string script = read_fixture("/assets/app-test.js");
  ASSERT_FALSE(index.empty());
  struct Case {
    std::wstring uri;
    int status;
    std::string body;
    std::wstring type;
  };
  const Case cases[] = {
      {L"https://corvantis.localhost/index.html", 200, index, L"text/html; charset=utf-8"},
      {L"https://corvantis.localhost/", 200, index, L"text/html; charset=utf-8"},
      {L"https://corvantis.localhost/assets/app-test.js", 200, script,
       L"text/javascript; charset=utf-8"},
      {L"https://corvantis.localhost/assets/app-test.js?v=2#x", 200, script,
       L"text/javascript; charset=utf-8"},
      {L"https://corvantis.localhost/tiempo/2024-01-01", 200, index, L"text/html; charset=utf-8"},
      {L"https://corvantis.localhost.evil.test/index.html", 404, "", L""},
      {L"https://evil.localhost/index.html", 404, "", L""},
  };
  const std::wstring policy =
      L"Content-Security-Policy: " + to_wide(context->content_security_policy);
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.uri));
    auto args = view->request(c.uri);
    ASSERT_TRUE(args->response);
    auto* response = static_cast<FakeResponse*>(args->response.get());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    if (c.status == 200) {
      EXPECT_NE(response->headers.find(L"Content-Type: " + c.type), std::wstring::npos);
      EXPECT_NE(response->headers.find(policy), std::wstring::npos);
      EXPECT_NE(response->headers.find(L"X-Content-Type-Options: nosniff"), std::wstring::npos);
    } else {
      EXPECT_EQ(response->headers.find(L"Content-Security-Policy"), std::wstring::npos);
    }
  }
  EXPECT_NE(context->content_security_policy.find(
                "connect-src 'self' https://corvantis.localhost http://127.0.0.1:54321 "
                "ws://127.0.0.1:54321;"),
            std::string::npos);
}

TEST_F(Glue, RoutesCallsWithTheKeyAndOriginChecks) {
  start({"corvantis-desktop://auth-callback?code=abc"});
  setup();
  EXPECT_EQ(call("plugin:deep-link|get_current"),
            json::parse(R"({"ok":true,"value":["corvantis-desktop://auth-callback?code=abc"]})"));
  auto status = call("get_capture_status", {{"extra", 1}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["ok"], true);
  EXPECT_TRUE((*status)["value"]["paused"].is_boolean());
  EXPECT_TRUE((*status)["value"].contains("onboarding_completed"));

  EXPECT_EQ(call("get_capture_status", json::object(), kPage, "not-the-key"),
            json::parse(R"({"ok":false,"error":"Call refused: invalid call key"})"));
  EXPECT_EQ(call("get_capture_status", json::object(), L"https://evil.localhost/index.html"),
            json::parse(R"({"ok":false,"error":"Command get_capture_status not allowed on origin )"
                        R"(https://evil.localhost/index.html"})"));
  EXPECT_EQ(call("plugin:deep-link|register", json::object()),
            json::parse(
                R"({"ok":false,"error":"Command plugin:deep-link|register not allowed by ACL"})"));
  EXPECT_EQ(call("Get_capture_status"),
            json::parse(R"({"ok":false,"error":"Command Get_capture_status not found"})"));
}

TEST_F(Glue, MessagesThatAreNotCallsGetNoReply) {
  start();
  setup();
  view->post(kPage, L"{\"message\":{}}");            // no id to answer
  view->post(kPage, L"{\"id\":-1,\"message\":{}}");  // not a call id
  view->post(kPage, L"not json");
  view->post(kPage, L"{\"id\":1}", /*is_text=*/false);  // posted as an object, not text
  EXPECT_TRUE(view->posted_json.empty());
}

TEST_F(Glue, CallsBeforeSetupAreAnsweredInOrderOnceItHasRun) {
  start();
  EXPECT_EQ(call("get_onboarding_completed"), std::nullopt);
  EXPECT_EQ(call("plugin:deep-link|get_current"), std::nullopt);
  setup();
  ASSERT_EQ(view->posted_json.size(), 2u);
  EXPECT_EQ(json::parse(to_utf8(view->posted_json[0])),
            json::parse(R"({"id":1,"reply":"{\"ok\":true,\"value\":false}"})"));
  EXPECT_EQ(json::parse(to_utf8(view->posted_json[1])),
            json::parse(R"({"id":2,"reply":"{\"ok\":true,\"value\":null}"})"));
}

TEST_F(Glue, EventsReachSubscribersUntilANewDocumentLoads) {
  start();
  setup();
  auto id = call("plugin:event|listen", {{"event", "focus-changed"}});
  ASSERT_TRUE(id);
  ASSERT_EQ((*id)["ok"], true);
  core->emit(kFocusChangedEvent, nullptr);
  ASSERT_EQ(view->executed_scripts.size(), 1u);
  EXPECT_EQ(to_utf8(view->executed_scripts[0]),
            event_delivery_script("focus-changed", "null", "[" + (*id)["value"].dump() + "]"));

  auto link = call("plugin:event|listen", {{"event", std::string(kNewLinkEvent)}});
  ASSERT_TRUE(link);
  core->on_second_start({"corvantis-desktop://auth-callback?code=xyz"});
  ASSERT_EQ(view->executed_scripts.size(), 2u);
  EXPECT_NE(
      to_utf8(view->executed_scripts[1]).find("[\"corvantis-desktop://auth-callback?code=xyz\"]"),
      std::string::npos);
  EXPECT_EQ(host.presented, 1);

  view->load_new_document();
  core->emit(kFocusChangedEvent, nullptr);
  EXPECT_EQ(view->executed_scripts.size(), 2u);
}

TEST_F(Glue, NewWindowsNeverOpenInTheWebViewAndOnlyAClickReachesTheDesktop) {
  start();
  auto https = view->open_window(L"https://example.com/ayuda");
  auto file = view->open_window(L"file:///C:/Windows/win.ini");
  auto mail = view->open_window(L"mailto:soporte@example.com");
  // window.open from a timer: the web view has no popup blocker, the glue is the blocker.
  auto scripted = view->open_window(L"https://example.com/anuncio", FALSE);
  auto scripted_tel = view->open_window(L"tel:+5712345678", FALSE);
  for (auto* args : {https.get(), file.get(), mail.get(), scripted.get(), scripted_tel.get()})
    EXPECT_TRUE(args->handled);
  EXPECT_EQ(host.opened,
            (std::vector<std::string>{"https://example.com/ayuda", "mailto:soporte@example.com"}));
}

TEST_F(Glue, NotificationsAreAllowedToTheOwnPageOnlyAndNothingElseToAnyone) {
  start();
  const struct {
    const wchar_t* uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    COREWEBVIEW2_PERMISSION_STATE state;
  } cases[] = {
      {L"https://corvantis.localhost/index.html", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {L"https://corvantis.localhost.evil/index.html", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {L"https://example.com/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {L"https://corvantis.localhost/index.html", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {L"https://corvantis.localhost/index.html", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view->ask_permission(c.uri, c.kind)->state, c.state);
  }
}

TEST_F(Glue, TheWindowNeverLeavesTheAppOrigin) {
  start();
  struct Case {
    std::wstring uri;
    BOOL by_user;
    bool cancelled;
    bool opened;
  };
  const Case cases[] = {
      {kPage, FALSE, false, false},
      {L"https://corvantis.localhost/tiempo", TRUE, false, false},
      {L"https://example.com/ayuda", TRUE, true, true},
      {L"mailto:soporte@example.com", TRUE, true, true},
      {L"https://example.com/redirigido", FALSE, true, false},
      {L"https://corvantis.localhost.evil.test/", TRUE, true, true},  // another site: the browser
      {L"file:///C:/Windows/win.ini", TRUE, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.uri));
    host.opened.clear();
    auto args = view->navigate(c.uri, c.by_user);
    EXPECT_EQ(args->cancelled != FALSE, c.cancelled);
    EXPECT_EQ(host.opened.size(), c.opened ? 1u : 0u);
  }
}

TEST_F(Glue, TurnsOffTheBrowserFeaturesOfTheWebView) {
  start();
  for (const char* name :
       {"AreDevToolsEnabled", "AreHostObjectsAllowed", "AreDefaultContextMenusEnabled",
        "IsZoomControlEnabled", "IsStatusBarEnabled", "AreBrowserAcceleratorKeysEnabled",
        "IsGeneralAutofillEnabled", "IsPasswordAutosaveEnabled", "IsPinchZoomEnabled",
        "IsSwipeNavigationEnabled"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(view->settings->values.count(name), 1u);
    EXPECT_EQ(view->settings->values[name], FALSE);
  }
  // A runtime without the newer settings interfaces still starts, with what it has.
  ASSERT_EQ(attach({}, /*old_runtime=*/true), std::nullopt);
  EXPECT_EQ(view->settings->values["AreDevToolsEnabled"], FALSE);
  EXPECT_EQ(view->settings->values.count("AreBrowserAcceleratorKeysEnabled"), 0u);
}

TEST_F(Glue, ASettingTheWebViewRefusesFailsTheStartBeforeThePageLoads) {
  const std::pair<const char*, const char*> cases[] = {
      {"AreDevToolsEnabled", "developer tools cannot be turned off (HRESULT 0x80070005)"},
      {"AreHostObjectsAllowed", "host objects cannot be turned off"},
      {"AreDefaultContextMenusEnabled", "the context menu cannot be turned off"},
      {"AreBrowserAcceleratorKeysEnabled", "browser keys cannot be turned off"},
      {"IsGeneralAutofillEnabled", "autofill cannot be turned off"},
      {"IsPinchZoomEnabled", "pinch zoom cannot be turned off"},
      {"IsSwipeNavigationEnabled", "swipe navigation cannot be turned off"},
  };
  for (const auto& [setting, message] : cases) {
    SCOPED_TRACE(setting);
    auto err = attach({}, false, setting);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind(message, 0), 0u) << *err;
    EXPECT_TRUE(view->navigations.empty());
    EXPECT_TRUE(view->document_scripts.empty());
  }
}

TEST_F(Glue, ABrowserThatEndsIsReportedAndAPageThatEndsIsReloadedABoundedNumberOfTimes) {
  start();
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_EQ(browser_exits, 1);
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_EQ(view->reloads, 0);

  // A page whose process keeps ending, even right after each reload has loaded it again: a few
  // reloads, then the crash dialog instead of a window that flickers for good.
  for (int i = 0; i < 3; ++i) {
    view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    view->complete_navigation(TRUE);
    now_ms += 20'000;
  }
  EXPECT_EQ(view->reloads, 3);
  EXPECT_EQ(pages_lost, 0);
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(view->reloads, 3);
  EXPECT_EQ(pages_lost, 1);

  // Failures far apart are each brought back.
  start();
  for (int i = 0; i < 6; ++i) {
    now_ms += 11 * 60'000;
    view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  }
  EXPECT_EQ(view->reloads, 6);
  EXPECT_EQ(pages_lost, 1);
  EXPECT_EQ(browser_exits, 1);
}

TEST_F(Glue, AnUnresponsivePageThatStaysSoIsOfferedAWaitOrAReload) {
  start();
  // One report is a hiccup; the web view repeats it every few seconds while the page hangs.
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(asked, 0);
  now_ms += 5'000;
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(view->reloads, 0) << "the user chose to wait";

  now_ms += 5'000;
  answer_reload = true;
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(asked, 1) << "after a wait, asked again only once it hangs on";
  now_ms += 5'000;
  view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(view->reloads, 1);

  // Reports minutes apart are separate hiccups.
  view->complete_navigation(TRUE);
  for (int i = 0; i < 3; ++i) {
    now_ms += 120'000;
    view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  }
  EXPECT_EQ(asked, 2);
}

TEST_F(Glue, APageThatLoadedIsReported) {
  start();
  view->complete_navigation(FALSE);
  EXPECT_EQ(pages_loaded, 0);
  view->complete_navigation(TRUE);
  EXPECT_EQ(pages_loaded, 1);
}

TEST(WebViewCreation, OnlyAFailureANewEnvironmentMayCureIsRetried) {
  const struct {
    HRESULT result;
    bool missing;
    bool retried;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, false},
      {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), true, false},
      {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false, false},
      {E_ABORT, false, false},
      {E_FAIL, false, true},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), false, true},
      {S_OK, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hresult_text(c.result));
    EXPECT_EQ(is_runtime_missing(c.result), c.missing);
    EXPECT_EQ(creation_may_be_retried(c.result), c.retried);
  }
}

TEST_F(Glue, ALinkHandedOverBeforeThePageListensArrivesOnceItDoes) {
  start();
  setup();
  core->on_second_start({"corvantis-desktop://auth-callback?code=early"});
  EXPECT_TRUE(view->executed_scripts.empty());
  auto id = call("plugin:event|listen", {{"event", std::string(kNewLinkEvent)}});
  ASSERT_TRUE(id);
  ASSERT_EQ(view->executed_scripts.size(), 1u);
  EXPECT_EQ(to_utf8(view->executed_scripts[0]),
            event_delivery_script(std::string(kNewLinkEvent),
                                  R"(["corvantis-desktop://auth-callback?code=early"])",
                                  "[" + (*id)["value"].dump() + "]"));
}

TEST_F(Glue, ALinkHandedOverWhileThePageReloadsArrivesInTheNewPage) {
  start();
  setup();
  ASSERT_TRUE(call("plugin:event|listen", {{"event", std::string(kNewLinkEvent)}}));
  ASSERT_FALSE(view->navigate(kPage, FALSE)->cancelled);
  core->on_second_start({"corvantis-desktop://auth-callback?code=reload"});
  EXPECT_TRUE(view->executed_scripts.empty()) << "run in the page that is going away";
  view->load_new_document();
  auto id = call("plugin:event|listen", {{"event", std::string(kNewLinkEvent)}});
  ASSERT_TRUE(id);
  ASSERT_EQ(view->executed_scripts.size(), 1u);
  EXPECT_EQ(to_utf8(view->executed_scripts[0]),
            event_delivery_script(std::string(kNewLinkEvent),
                                  R"(["corvantis-desktop://auth-callback?code=reload"])",
                                  "[" + (*id)["value"].dump() + "]"));
}

}  // namespace
}  // namespace corvantis::shell
