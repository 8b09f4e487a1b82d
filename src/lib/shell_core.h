// The platform-neutral half of the desktop shell. A web-view shell (GTK/WebKitGTK on Linux,
// WebView2 on Windows) adds only the window and the web-view glue around it:
//
//   1. Implement `WebViewHost` (run script in the page, post to the UI thread, hand an address
//      to the desktop, bring the window to the front).
//   2. Construct `ShellCore` with the application context and the command line, then create the
//      window and its web view:
//        - serve every request to the app's scheme with `serve()` (status, headers and body);
//        - inject `document_start_script()` at document start of every top-frame load;
//        - hand every posted bridge message to `on_message()` as JSON text, together with the
//          address of the page that posted it, and return the reply text it produces to the
//          page's promise unchanged (the page parses it);
//        - call `on_document_committed()` when a new document commits (the old page's event
//          subscribers are gone);
//        - give requests for a new window to `on_new_window()` and cancel them in the web view;
//        - ask `on_navigation_starting()` before the page itself goes to another address, and
//          cancel the navigation when it says no;
//        - start loading `entry_url()`.
//   3. Call `start_setup()` with the platform's engine services once the window exists, then run
//      the event loop: the store loads on a worker thread while the web view starts, and the
//      rest of setup runs on the UI thread. Calls that arrive before it has finished are queued
//      and answered, in order, when it has; a failure is a start-up failure
//      (`startup_failure_message`, exit status 101).
//   4. Run the event loop. `on_second_start()` takes the command line of a later start that the
//      platform's single-instance guard handed over.
//
// Everything here runs on the UI thread, except `EngineServices::start_sampling`'s callback,
// which the core hands back to the UI thread through `WebViewHost::post_to_ui`.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "activity/ports.h"
#include "lib/app_context.h"
#include "lib/bridge.h"

namespace corvantis::activity {
class ActivityTracker;
}

namespace corvantis::shell {

inline constexpr std::string_view kFocusChangedEvent = "focus-changed";
inline constexpr std::string_view kNewLinkEvent = "deep-link://new-url";

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Runs `script` in the page's main frame; fire and forget.
  virtual void evaluate_script(const std::string& script) = 0;
  // Runs `task` on the UI thread soon. Called from any thread.
  virtual void post_to_ui(std::function<void()> task) = 0;
  // Hands an allowed address to the user's default program; an error text on failure.
  virtual std::optional<std::string> open_external(const std::string& url) = 0;
  virtual void present_window() = 0;
};

// What the setup step needs from the platform. The references must outlive the process.
struct EngineServices {
  // The application data folder, or the reason it cannot be determined.
  std::filesystem::path data_folder;
  std::string data_folder_error;
  activity::DurableFile& files;
  activity::Clock& clock;
  activity::RandomSource& random;
  // Starts the sampling thread (see lib/sampling_thread.h); an error text when it cannot.
  std::function<std::optional<std::string>(activity::ActivityTracker&,
                                           std::function<void()> on_changed)>
      start_sampling;
};

// One answer to a request for a page file.
struct PageResponse {
  int status = 200;
  std::string_view reason = "OK";
  std::string_view content_type;
  // Owned by the application context: valid for the life of the process.
  std::string_view body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ShellCore {
 public:
  // Answers one bridge message with the text that the page's script parses.
  using ReplySink = std::function<void(const std::string& reply_text)>;

  // `args` are the command-line arguments after the program path.
  ShellCore(const AppContext& context, WebViewHost& host, const std::vector<std::string>& args);
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  std::string entry_url() const;
  std::string document_start_script() const;

  // A request to the app's scheme; nothing when the address is not on the app's origin.
  std::optional<PageResponse> serve(std::string_view uri) const;

  // One message posted by the page at `page_uri`. `reply` is called exactly once: at once, or
  // after `setup()` when the message arrives before it has finished.
  void on_message(std::string_view message_json, std::string page_uri, ReplySink reply);

  void on_document_committed() { bridge_.events().clear(); }

  // There are no further windows: an allowed address the user asked for (a click, not a
  // script on its own) goes to the desktop, anything else is dropped. The web view always
  // cancels the request.
  void on_new_window(std::string_view uri, bool user_initiated);

  // The page's window stays the app's: true when the web view may load `uri` (the app's own
  // origin). Anything else is cancelled; an allowed address the user asked for goes to the
  // desktop instead. Called for top-level navigations only: from an allowed one's start the
  // current page counts as not listening, so events wait for the new page's subscribers.
  bool on_navigation_starting(std::string_view uri, bool user_initiated);

  // The setup step: loads the store, makes the engine reachable, starts the sampling thread and
  // answers the queued calls. An error text when any step fails.
  std::optional<std::string> setup(const EngineServices& services);
  // The same, with the store loaded on a worker thread so that the UI thread's loop keeps
  // serving the web view meanwhile; `done` runs on the UI thread when setup has finished.
  void start_setup(const EngineServices& services,
                   std::function<void(std::optional<std::string> error)> done);
  bool ready() const { return bridge_.ready(); }

  void on_second_start(const std::vector<std::string>& args);

  // A command of the shell itself, answered beside the engine's once setup has finished (a
  // name the engine also has is the shell's).
  using ShellCommand = std::function<CommandOutcome(const nlohmann::json& args)>;
  void add_shell_command(std::string name, ShellCommand run) {
    shell_commands_[std::move(name)] = std::move(run);
  }
  // A shell command whose answer comes later (a dialog the user answers): `done` is called once,
  // on the UI thread, and the loop keeps serving other calls meanwhile. The page reaches it only
  // when the bridge's grants list it (`shell_command_granted`).
  using Done = std::function<void(const CommandOutcome& outcome)>;
  using AsyncShellCommand = std::function<void(const nlohmann::json& args, Done done)>;
  void add_async_shell_command(std::string name, AsyncShellCommand run) {
    async_shell_commands_[std::move(name)] = std::move(run);
  }

  // Sends an event to the page's subscribers of `event`.
  void emit(std::string_view event, const nlohmann::json& payload);

  Bridge& bridge() { return bridge_; }

 private:
  struct PendingCall {
    nlohmann::json message;
    std::string page_uri;
    ReplySink reply;
  };
  void answer(const nlohmann::json& message, std::string_view page_uri, const ReplySink& reply);
  // Hands links that arrived before the page listened to its new listener.
  void deliver_unheard_links();
  std::optional<std::string> finish_setup(std::unique_ptr<activity::ActivityTracker> tracker,
                                          const EngineServices& services);

  const AppContext& context_;
  WebViewHost& host_;
  Bridge bridge_;
  std::unique_ptr<activity::ActivityTracker> tracker_;
  std::vector<PendingCall> pending_;
  // Links of later starts that no page listened for yet (the page was still loading): a
  // sign-in callback must not be lost to that moment. Bounded: only the newest few are kept.
  std::vector<nlohmann::json> unheard_links_;
  std::map<std::string, ShellCommand, std::less<>> shell_commands_;
  std::map<std::string, AsyncShellCommand, std::less<>> async_shell_commands_;
};

// The reply text of one outcome: {"ok":true,"value":…} or {"ok":false,"error":"…"}. Sent as
// text because a structured reply value would not keep the key order of records.
std::string reply_text(const CommandOutcome& outcome);

// The headers every page file is served with: its type, the content security policy, no caching
// and no type sniffing.
std::vector<std::pair<std::string, std::string>> page_headers(std::string_view content_type,
                                                              std::string_view policy);

}  // namespace corvantis::shell
