// The shell's platform-neutral half: deep links, the opener's scope, the bridge's checks and
// routing (with the real engine behind it), the policy header and the embedded page files.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "activity/commands.h"
#include "activity/store.h"
#include "lib/app_config.h"
#include "lib/app_context.h"
#include "lib/assets.h"
#include "lib/bridge.h"
#include "lib/bridge_script.h"
#include "lib/deep_link.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace corvantis::shell {
namespace shell_core_test {

using nlohmann::json;

TEST(DeepLink, OnlyOneAbsoluteUrlOfOurScheme) {
  const std::string callback = "corvantis-desktop://auth-callback?code=abc&sb_flow_id=f1";
  struct Case {
    std::vector<std::string> args;
    bool expected;
  } cases[] = {
      {{}, false},
      {{callback}, true},
      {{"CORVANTIS-DESKTOP://auth-callback?code=x"}, true},
      {{callback, "--verbose"}, false},
      {{"https://example.com/?code=x"}, false},
      {{"corvantis-desktop"}, false},
      {{"auth-callback?code=x"}, false},
      {{"corvantis-desktop://auth callback"}, false},
      {{"corvantis-desktop://auth-callback\n?code=x"}, false},
      {{"1corvantis-desktop://x"}, false},
  };
  for (const auto& c : cases) {
    auto link = current_deep_link(c.args, kDeepLinkScheme);
    ASSERT_EQ(link.has_value(), c.expected) << testing::PrintToString(c.args);
    if (link) {
      EXPECT_EQ(*link, c.args);
    }
  }
}

TEST(Opener, ScopeIsHttpHttpsMailtoTel) {
  for (const char* ok : {"https://accounts.example.com/authorize?x=1", "http://127.0.0.1:54321/",
                         "mailto:socio@firma.co", "tel:+5712345678", "HTTPS://EXAMPLE.COM"})
    EXPECT_TRUE(opener_scope_allows(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "corvantis://localhost/",
                         "ftp://example.com", "httpx://a", "https://a\nb", ""})
    EXPECT_FALSE(opener_scope_allows(no)) << no;
}

TEST(ContentSecurityPolicy, ConnectsOnlyToTheBackendOrigin) {
  auto parsed = parse_web_origin("https://Project.Example.co/rest/v1");
  ASSERT_TRUE(parsed.origin);
  std::string csp = content_security_policy(*parsed.origin);
  EXPECT_NE(csp.find("connect-src 'self' corvantis://localhost https://project.example.co "
                     "wss://project.example.co;"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                     "img-src 'self' data:; font-src 'self';"),
            std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'; base-uri 'self'; frame-src 'none'"), std::string::npos);

  auto local = parse_web_origin("http://127.0.0.1:54321");
  ASSERT_TRUE(local.origin);
  EXPECT_EQ(local.origin->websocket(), "ws://127.0.0.1:54321");

  for (const char* bad :
       {"127.0.0.1:54321", "ftp://x", "http://a b", "http://x;script-src *", "http://"})
    EXPECT_FALSE(parse_web_origin(bad).origin) << bad;
}

std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(PageAssets, ServesFilesDecompressedAndIndexForUnknownPaths) {
  auto html = compress("<!doctype html><title>x</title>");
  auto js = compress("console.log('hola')");
  const EmbeddedAsset table[] = {
      {"/assets/index-abc.js", js.data(), js.size(), 19},
      {"/index.html", html.data(), html.size(), 31},
  };
  PageAssets assets;
  ASSERT_FALSE(assets.load(table));
  EXPECT_EQ(assets.lookup("/assets/index-abc.js").bytes, "console.log('hola')");
  EXPECT_EQ(assets.lookup("/assets/index-abc.js").content_type, "text/javascript; charset=utf-8");
  for (const char* other : {"/", "", "/clientes", "/assets/missing.js", "/index.html"}) {
    EXPECT_EQ(assets.lookup(other).bytes, "<!doctype html><title>x</title>") << other;
    EXPECT_EQ(assets.lookup(other).content_type, "text/html; charset=utf-8");
  }
  EXPECT_EQ(content_type_for("/assets/style-1.css"), "text/css; charset=utf-8");

  // A corrupt table is a start-up failure, not a blank page.
  const EmbeddedAsset truncated[] = {{"/index.html", html.data(), html.size() / 2, 31}};
  EXPECT_TRUE(PageAssets().load(truncated));
  const EmbeddedAsset no_index[] = {{"/assets/index-abc.js", js.data(), js.size(), 19}};
  EXPECT_TRUE(PageAssets().load(no_index));
}

TEST(AppContext, BadBackendAddressFailsTheBuild) {
  std::uint8_t key[32] = {};
  auto html = compress("<html></html>");
  const EmbeddedAsset table[] = {{"/index.html", html.data(), html.size(), 13}};
  auto bad = build_app_context("not a url", table, key);
  EXPECT_FALSE(bad.context);
  EXPECT_NE(bad.error.find("not a url"), std::string::npos);
  auto good = build_app_context("http://127.0.0.1:1", table, key);
  ASSERT_TRUE(good.context) << good.error;
  EXPECT_EQ(good.context->call_key, std::string(64, '0'));
  EXPECT_EQ(startup_failure_message("x"), "No se pudo iniciar Corvantis: x");
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("corvantis-bridge-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    auto loaded = activity::load_store(folder_, files_, clock_, random_);
    ASSERT_TRUE(loaded.tracker) << loaded.error;
    tracker_ = std::move(loaded.tracker);
    bridge_.attach_engine([this](std::string_view name, const json& args) {
      return activity::dispatch_command(*tracker_, name, args);
    });
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  CommandOutcome call(const std::string& cmd, json args = json::object(),
                      const std::string& key = kKey) {
    return bridge_.handle({{"key", key}, {"cmd", cmd}, {"args", std::move(args)}}, kPage);
  }

  static constexpr const char* kKey = "k3y";
  static constexpr const char* kPage = "corvantis://localhost/index.html";
  std::filesystem::path folder_;
  platform::LinuxDurableFile files_;
  platform::SystemClock clock_;
  platform::SystemRandom random_;
  std::unique_ptr<activity::ActivityTracker> tracker_;
  std::vector<std::string> opened_;
  Bridge bridge_{kKey, "corvantis://localhost",
                 std::vector<std::string>{"corvantis-desktop://auth-callback?code=1"},
                 [this](const std::string& url) -> std::optional<std::string> {
                   opened_.push_back(url);
                   return std::nullopt;
                 }};
};

TEST_F(BridgeTest, RefusesWrongKeysForeignPagesAndMalformedMessages) {
  for (const char* key : {"", "k3", "k3y ", "K3Y"}) {
    auto r = call("get_capture_status", json::object(), key);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Call refused: invalid call key") << key;
  }
  auto no_key = bridge_.handle({{"cmd", "get_capture_status"}}, kPage);
  EXPECT_EQ(no_key.value, "Call refused: invalid call key");

  for (const char* page : {"https://evil.example/", "corvantis://localhost.evil/x", "about:blank",
                           "corvantis://localhost"}) {
    auto r = bridge_.handle({{"key", kKey}, {"cmd", "get_capture_status"}}, page);
    EXPECT_FALSE(r.ok) << page;
    auto facility = bridge_.handle({{"key", kKey}, {"cmd", "plugin:deep-link|get_current"}}, page);
    EXPECT_EQ(facility.value, "Command plugin:deep-link|get_current not allowed by ACL") << page;
  }
  EXPECT_FALSE(bridge_.handle(json::array(), kPage).ok);
  EXPECT_FALSE(call("get_capture_status", json::array()).ok);
}

TEST_F(BridgeTest, RoutesCommandsAndRefusesFacilitiesOutsideTheGrants) {
  auto status = call("get_capture_status", {{"extra", 1}});
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_TRUE(status.value.is_object());
  EXPECT_EQ(call("Get_Capture_Status").value, "Command Get_Capture_Status not found");
  EXPECT_EQ(call("no_such").value, "Command no_such not found");
  for (const char* refused :
       {"plugin:deep-link|register", "plugin:deep-link|unregister",
        "plugin:deep-link|is_registered", "plugin:opener|open_path", "plugin:window|close",
        "plugin:webview|create_webview_window", "plugin:Event|listen"}) {
    auto r = call(refused);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Command ") + refused + " not allowed by ACL");
  }
  // The engine's own decoding texts come through unchanged.
  auto bad = call("pause_sync");
  EXPECT_EQ(bad.value,
            "invalid args `ownerId` for command `pause_sync`: command pause_sync missing required "
            "key ownerId");
}

TEST_F(BridgeTest, DeepLinkQueryOpenerAndEvents) {
  auto link = call("plugin:deep-link|get_current");
  ASSERT_TRUE(link.ok);
  EXPECT_EQ(link.value, json::array({"corvantis-desktop://auth-callback?code=1"}));

  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.com/a"}}).ok);
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).value,
            "Not allowed to open url file:///etc/passwd");
  EXPECT_FALSE(call("plugin:opener|open_url").ok);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/a"});

  auto a = call("plugin:event|listen", {{"event", "focus-changed"}});
  auto b = call("plugin:event|listen", {{"event", "focus-changed"}});
  auto c = call("plugin:event|listen", {{"event", "deep-link://new-url"}});
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(bridge_.events().listeners("focus-changed").size(), 2u);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "focus-changed"}, {"eventId", a.value}}).ok);
  EXPECT_EQ(bridge_.events().listeners("focus-changed"),
            std::vector<std::uint64_t>{b.value.get<std::uint64_t>()});
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "x\"); alert(1); (\""}}).ok);
  EXPECT_FALSE(call("plugin:event|unlisten", {{"event", "focus-changed"}, {"eventId", -1}}).ok);
}

TEST(BridgeScript, EmbedsKeyAndOriginAsLiterals) {
  std::string js = bridge_script("ab\"c", "corvantis://localhost");
  EXPECT_NE(js.find("var KEY = \"ab\\\"c\";"), std::string::npos);
  EXPECT_NE(js.find("var ORIGIN = \"corvantis://localhost\";"), std::string::npos);
  EXPECT_EQ(js.find('@'), std::string::npos) << "every placeholder is filled";
  EXPECT_EQ(event_delivery_script("focus-changed", "null", "[1,2]"),
            "window.__CORVANTIS_DELIVER__ && window.__CORVANTIS_DELIVER__(\"focus-changed\", "
            "null, [1,2]);");
}

}  // namespace shell_core_test
}  // namespace corvantis::shell
