// The shell core as a web-view shell drives it, with a recording host in place of the window:
// the queue of calls made before setup, page serving, the opener rule, events and later starts.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "activity/tests/fakes.h"
#include "lib/app_context.h"
#include "lib/shell_core.h"

namespace corvantis::shell {
namespace web_view_host_test {

using activity::fakes::FakeClock;
using activity::fakes::kFolder;
using activity::fakes::kStorePath;
using activity::fakes::MemoryFiles;
using activity::fakes::SeqRandom;
using nlohmann::json;

class RecordingHost final : public WebViewHost {
 public:
  std::vector<std::string> scripts;
  std::mutex mutex;
  std::condition_variable posted_cv;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  int presented = 0;

  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  void post_to_ui(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
    posted_cv.notify_all();
  }
  std::optional<std::string> open_external(const std::string& url) override {
    opened.push_back(url);
    return open_error;
  }
  void present_window() override { ++presented; }
  void run_posted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (posted.empty()) return;
        task = std::move(posted.front());
        posted.pop_front();
      }
      task();
    }
  }
  // Waits (a generous while, so a hang fails instead of blocking) for a task from another thread.
  bool wait_for_post() {
    std::unique_lock lock(mutex);
    return posted_cv.wait_for(lock, std::chrono::seconds(30), [&] { return !posted.empty(); });
  }
};

std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

constexpr const char* kPage = "corvantis://localhost/index.html";
const std::string kIndex = "<!doctype html><title>Corvantis</title>";
const std::string kScript = "console.log(1)";

class ShellCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    html_ = compress(kIndex);
    js_ = compress(kScript);
    const EmbeddedAsset table[] = {
        {"/index.html", html_.data(), html_.size(), kIndex.size()},
        {"/assets/index-1.js", js_.data(), js_.size(), kScript.size()},
    };
    std::uint8_t key[32] = {};
    auto built = build_app_context("http://127.0.0.1:54321", table, key);
    ASSERT_TRUE(built.context) << built.error;
    context_ = std::move(built.context);
  }

  ShellCore& core(std::vector<std::string> args = {}) {
    core_ = std::make_unique<ShellCore>(*context_, host_, args);
    return *core_;
  }

  EngineServices services() {
    return {kFolder,
            folder_error_,
            files_,
            clock_,
            random_,
            [this](activity::ActivityTracker&, std::function<void()> on_changed) {
              on_changed_ = std::move(on_changed);
              return sampling_error_;
            }};
  }

  // Posts {key, cmd, args}; the reply, parsed, lands in `replies_` in the order answered.
  void post(ShellCore& core, const std::string& cmd, json args = json::object(),
            const std::string& page = kPage) {
    json message = {{"key", context_->call_key}, {"cmd", cmd}, {"args", std::move(args)}};
    core.on_message(message.dump(), page, [this, cmd](const std::string& text) {
      replies_.push_back({cmd, json::parse(text)});
    });
  }

  std::vector<unsigned char> html_, js_;
  std::unique_ptr<AppContext> context_;
  RecordingHost host_;
  std::unique_ptr<ShellCore> core_;
  MemoryFiles files_;
  FakeClock clock_;
  SeqRandom random_;
  std::string folder_error_;
  std::optional<std::string> sampling_error_;
  std::function<void()> on_changed_;
  std::vector<std::pair<std::string, json>> replies_;
};

TEST_F(ShellCoreTest, CallsBeforeSetupWaitAndAreAnsweredInOrder) {
  ShellCore& shell = core();
  post(shell, "get_capture_status");
  post(shell, "begin_capture_context");
  post(shell, "plugin:deep-link|get_current");
  EXPECT_TRUE(replies_.empty()) << "nothing is served before setup has finished";
  EXPECT_FALSE(shell.ready());

  ASSERT_EQ(shell.setup(services()), std::nullopt);
  ASSERT_EQ(replies_.size(), 3u);
  EXPECT_EQ(replies_[0].first, "get_capture_status");
  EXPECT_EQ(replies_[0].second["ok"], true);
  EXPECT_TRUE(replies_[0].second["value"].contains("onboarding_completed"));
  EXPECT_EQ(replies_[1].first, "begin_capture_context");
  EXPECT_TRUE(replies_[1].second["value"].is_string());
  EXPECT_EQ(replies_[2].second, json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(files_.files.contains(kStorePath)) << "the second call saved the store";

  post(shell, "pause_sync");
  ASSERT_EQ(replies_.size(), 4u) << "after setup a call is answered at once";
  EXPECT_EQ(replies_[3].second["ok"], false);
  EXPECT_EQ(replies_[3].second["error"],
            "invalid args `ownerId` for command `pause_sync`: command pause_sync missing "
            "required key ownerId");
}

TEST_F(ShellCoreTest, ShellCommandsAnswerBesideTheEngineAndWaitForSetup) {
  ShellCore& shell = core();
  json seen;
  shell.add_shell_command("get_capture_road", [&seen](const json& args) {
    seen = args;
    return CommandOutcome::success({{"road", "wlroots"}, {"state", "working"}});
  });
  post(shell, "get_capture_road", {{"probe", 1}});
  EXPECT_TRUE(replies_.empty()) << "queued like the engine's commands";
  ASSERT_EQ(shell.setup(services()), std::nullopt);
  post(shell, "get_capture_status");
  post(shell, "get_capture_road", json::object(), "https://evil.example/");
  ASSERT_EQ(replies_.size(), 3u);
  EXPECT_EQ(replies_[0].second,
            json({{"ok", true}, {"value", {{"road", "wlroots"}, {"state", "working"}}}}));
  EXPECT_EQ(seen, json({{"probe", 1}}));
  EXPECT_EQ(replies_[1].second["ok"], true) << "the engine's commands still answer";
  EXPECT_EQ(replies_[2].second["ok"], false) << "a foreign page is refused as for any command";
}

TEST_F(ShellCoreTest, StoreLoadsOffTheUiThreadAndSetupEndsOnIt) {
  ShellCore& shell = core();
  post(shell, "get_onboarding_completed");
  std::vector<std::optional<std::string>> outcomes;
  shell.start_setup(services(), [&](std::optional<std::string> err) { outcomes.push_back(err); });
  ASSERT_TRUE(host_.wait_for_post());
  EXPECT_TRUE(outcomes.empty()) << "setup finishes on the UI thread only";
  EXPECT_FALSE(shell.ready());
  EXPECT_TRUE(replies_.empty());
  host_.run_posted();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], std::nullopt);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].second, json({{"ok", true}, {"value", false}}));

  files_.files[kStorePath] = "{}x";
  ShellCore& failing = core();
  post(failing, "get_onboarding_completed");
  outcomes.clear();
  failing.start_setup(services(), [&](std::optional<std::string> err) { outcomes.push_back(err); });
  ASSERT_TRUE(host_.wait_for_post());
  host_.run_posted();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].has_value()) << "a store that does not load fails start-up";
  EXPECT_EQ(replies_.size(), 1u) << "and no call is served";
}

TEST_F(ShellCoreTest, ReplyTextKeepsRecordKeyOrder) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["paused"] = false;
  record["idle"] = true;
  record["error"] = nullptr;
  EXPECT_EQ(reply_text(CommandOutcome::success(record)),
            R"({"ok":true,"value":{"paused":false,"idle":true,"error":null}})");
  EXPECT_EQ(reply_text(CommandOutcome::reject("No se pudo guardar")),
            R"({"ok":false,"error":"No se pudo guardar"})");
}

TEST_F(ShellCoreTest, MalformedMessagesAreAnsweredNotDropped) {
  ShellCore& shell = core();
  ASSERT_EQ(shell.setup(services()), std::nullopt);
  std::vector<std::string> texts;
  for (const char* bad : {"", "{", "[1]", "null"})
    shell.on_message(bad, kPage, [&](const std::string& t) { texts.push_back(t); });
  ASSERT_EQ(texts.size(), 4u);
  for (const auto& t : texts) EXPECT_EQ(json::parse(t)["ok"], false) << t;
}

TEST_F(ShellCoreTest, SetupFailuresAreReportedAndServeNoCall) {
  {
    folder_error_ = "no home folder";
    ShellCore& shell = core();
    post(shell, "get_capture_status");
    EXPECT_EQ(shell.setup(services()), "no home folder");
    EXPECT_FALSE(shell.ready());
    EXPECT_TRUE(replies_.empty());
  }
  {
    folder_error_.clear();
    files_.files[kStorePath] = "{not json";
    ShellCore& shell = core();
    auto err = shell.setup(services());
    ASSERT_TRUE(err);
    EXPECT_EQ(files_.files[kStorePath], "{not json") << "a bad store file is left as it is";
  }
  {
    files_.files.clear();
    sampling_error_ = "unable to start the sampling thread: no resources";
    ShellCore& shell = core();
    post(shell, "get_capture_status");
    EXPECT_EQ(shell.setup(services()), sampling_error_);
    EXPECT_TRUE(replies_.empty());
  }
}

TEST_F(ShellCoreTest, ServesPageFilesWithPolicyAndIndexFallback) {
  ShellCore& shell = core();
  auto script = shell.serve("corvantis://localhost/assets/index-1.js?v=2");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, kScript);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  std::map<std::string, std::string> headers(script->headers.begin(), script->headers.end());
  EXPECT_EQ(headers["Content-Security-Policy"], context_->content_security_policy);
  EXPECT_EQ(headers["Cache-Control"], "no-store");
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(headers["Content-Type"], "text/javascript; charset=utf-8");

  for (const char* other : {"corvantis://localhost/", "corvantis://localhost/tiempo",
                            "corvantis://localhost/assets/gone.js#x", kPage}) {
    auto page = shell.serve(other);
    ASSERT_TRUE(page) << other;
    EXPECT_EQ(page->body, kIndex) << other;
  }
  for (const char* foreign :
       {"corvantis://localhost.evil/index.html", "corvantis://other/", "corvantis://localhost"})
    EXPECT_FALSE(shell.serve(foreign)) << foreign;
  EXPECT_EQ(shell.entry_url(), kPage);
}

TEST_F(ShellCoreTest, NewWindowRequestsOpenOnlyAllowedAddressesTheUserAskedFor) {
  ShellCore& shell = core();
  shell.on_new_window("https://example.com/ayuda", true);
  shell.on_new_window("mailto:socio@firma.co", true);
  shell.on_new_window("file:///etc/passwd", true);
  shell.on_new_window("corvantis://localhost/index.html", true);
  shell.on_new_window("javascript:alert(1)", true);
  // A script's own window.open (a timer, a load handler) opens nothing.
  shell.on_new_window("https://example.com/sin-clic", false);
  shell.on_new_window("tel:+5712345678", false);
  EXPECT_EQ(host_.opened,
            (std::vector<std::string>{"https://example.com/ayuda", "mailto:socio@firma.co"}));
  host_.open_error = "no browser";
  shell.on_new_window("https://example.com/", true);  // reported on standard error, not thrown
  EXPECT_EQ(host_.opened.size(), 3u);
}

TEST_F(ShellCoreTest, ThePageNeverNavigatesAwayFromTheAppOrigin) {
  ShellCore& shell = core();
  struct Case {
    const char* uri;
    bool user_initiated;
    bool stays;   // the web view may load it
    bool opened;  // handed to the desktop instead
  };
  const Case cases[] = {
      {"corvantis://localhost/index.html", false, true, false},
      {"corvantis://localhost/tiempo?x=1", true, true, false},
      {"https://example.com/ayuda", true, false, true},
      {"mailto:socio@firma.co", true, false, true},
      {"tel:+5712345678", true, false, true},
      {"https://example.com/por-script", false, false, false},
      {"corvantis://localhost.evil.test/index.html", true, false, false},
      {"file:///etc/passwd", true, false, false},
      {"about:blank", true, false, false},
      {"javascript:alert(1)", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    host_.opened.clear();
    EXPECT_EQ(shell.on_navigation_starting(c.uri, c.user_initiated), c.stays);
    EXPECT_EQ(host_.opened,
              c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
  }
}

TEST_F(ShellCoreTest, EventsReachSubscribersThroughTheUiThread) {
  ShellCore& shell = core();
  ASSERT_EQ(shell.setup(services()), std::nullopt);
  ASSERT_TRUE(on_changed_);
  on_changed_();  // nobody listens yet
  host_.run_posted();
  EXPECT_TRUE(host_.scripts.empty());

  post(shell, "plugin:event|listen", {{"event", "focus-changed"}});
  const auto id = replies_.back().second["value"].get<std::uint64_t>();
  on_changed_();
  EXPECT_TRUE(host_.scripts.empty()) << "the sampling thread never touches the page itself";
  host_.run_posted();
  ASSERT_EQ(host_.scripts.size(), 1u);
  EXPECT_NE(host_.scripts[0].find("(\"focus-changed\", null, [" + std::to_string(id) + "])"),
            std::string::npos)
      << host_.scripts[0];

  shell.on_document_committed();  // a reload drops the old page's subscribers
  on_changed_();
  host_.run_posted();
  EXPECT_EQ(host_.scripts.size(), 1u);
}

TEST_F(ShellCoreTest, LaterStartHandsOverItsLinkAndRaisesTheWindow) {
  const std::string link = "corvantis-desktop://auth-callback?code=abc&sb_flow_id=f";
  ShellCore& shell = core({"https://example.com"});
  ASSERT_EQ(shell.setup(services()), std::nullopt);
  post(shell, "plugin:deep-link|get_current");
  EXPECT_TRUE(replies_.back().second["value"].is_null()) << "only our scheme is a deep link";
  post(shell, "plugin:event|listen", {{"event", "deep-link://new-url"}});

  shell.on_second_start({"--flag"});
  EXPECT_TRUE(host_.scripts.empty());
  shell.on_second_start({link});
  ASSERT_EQ(host_.scripts.size(), 1u);
  EXPECT_NE(host_.scripts[0].find(json::array({link}).dump()), std::string::npos);
  EXPECT_EQ(host_.presented, 2);
}

TEST_F(ShellCoreTest, ALinkHandedOverBeforeThePageListensWaitsForItsListener) {
  const std::string first = "corvantis-desktop://auth-callback?code=early";
  const std::string second = "corvantis-desktop://auth-callback?code=early2";
  ShellCore& shell = core();
  shell.on_second_start({first});  // before setup, before any page subscribed
  ASSERT_EQ(shell.setup(services()), std::nullopt);
  shell.on_second_start({second});
  post(shell, "plugin:event|listen", {{"event", "focus-changed"}});
  host_.run_posted();
  EXPECT_TRUE(host_.scripts.empty());

  post(shell, "plugin:event|listen", {{"event", "deep-link://new-url"}});
  const auto id = replies_.back().second["value"].get<std::uint64_t>();
  EXPECT_TRUE(host_.scripts.empty()) << "delivered only after the reply has gone out";
  host_.run_posted();
  ASSERT_EQ(host_.scripts.size(), 2u);
  const std::string ids = "[" + std::to_string(id) + "]";
  EXPECT_NE(host_.scripts[0].find(json::array({first}).dump() + ", " + ids), std::string::npos)
      << host_.scripts[0];
  EXPECT_NE(host_.scripts[1].find(json::array({second}).dump() + ", " + ids), std::string::npos);

  // Delivered once: a later subscriber (a reload) does not hear them again.
  shell.on_document_committed();
  post(shell, "plugin:event|listen", {{"event", "deep-link://new-url"}});
  host_.run_posted();
  EXPECT_EQ(host_.scripts.size(), 2u);
}

TEST_F(ShellCoreTest, ALinkHandedOverWhileThePageReloadsWaitsForTheNewPage) {
  const std::string link = "corvantis-desktop://auth-callback?code=reload";
  ShellCore& shell = core();
  ASSERT_EQ(shell.setup(services()), std::nullopt);
  post(shell, "plugin:event|listen", {{"event", "deep-link://new-url"}});
  host_.run_posted();

  // The reload has started: the old page still runs but is about to go, with anything run in it.
  ASSERT_TRUE(shell.on_navigation_starting("corvantis://localhost/index.html", false));
  shell.on_second_start({link});
  EXPECT_TRUE(host_.scripts.empty()) << "run in a page that is going away, the link is lost";
  shell.on_document_committed();
  post(shell, "plugin:event|listen", {{"event", "deep-link://new-url"}});
  const auto id = replies_.back().second["value"].get<std::uint64_t>();
  host_.run_posted();
  ASSERT_EQ(host_.scripts.size(), 1u);
  EXPECT_NE(host_.scripts[0].find(json::array({link}).dump() + ", [" + std::to_string(id) + "]"),
            std::string::npos)
      << host_.scripts[0];

  // A refused navigation leaves the page where it is, still listening.
  EXPECT_FALSE(shell.on_navigation_starting("https://example.com/", false));
  shell.on_second_start({link + "2"});
  EXPECT_EQ(host_.scripts.size(), 2u);
}

}  // namespace web_view_host_test
}  // namespace corvantis::shell
