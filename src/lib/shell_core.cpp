#include "lib/shell_core.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "activity/commands.h"
#include "activity/store.h"
#include "lib/app_config.h"
#include "lib/bridge_script.h"
#include "lib/deep_link.h"

namespace corvantis::shell {

using nlohmann::json;

namespace {

// The path of an address on the app's origin, without query or fragment.
std::string_view request_path(std::string_view uri) {
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::string reply_text(const CommandOutcome& outcome) {
  nlohmann::ordered_json wire = nlohmann::ordered_json::object();
  wire["ok"] = outcome.ok;
  wire[outcome.ok ? "value" : "error"] = outcome.value;
  return wire.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::pair<std::string, std::string>> page_headers(std::string_view content_type,
                                                              std::string_view policy) {
  return {
      {"Content-Type", std::string(content_type)},
      {"Content-Security-Policy", std::string(policy)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
  };
}

ShellCore::ShellCore(const AppContext& context, WebViewHost& host,
                     const std::vector<std::string>& args)
    : context_(context),
      host_(host),
      bridge_(context.call_key, std::string(kAppOrigin), current_deep_link(args, kDeepLinkScheme),
              [&host](const std::string& url) { return host.open_external(url); }) {
  // The start-up link is not raised as an event: no page is loaded yet to hear it, and the page
  // asks for it through the current-link query when it loads.
}

ShellCore::~ShellCore() = default;

std::string ShellCore::entry_url() const {
  return std::string(kAppOrigin) + "/" + std::string(kPageEntry);
}

std::string ShellCore::document_start_script() const {
  return bridge_script(context_.call_key, kAppOrigin);
}

std::optional<PageResponse> ShellCore::serve(std::string_view uri) const {
  if (!bridge_.trusted_origin(uri)) return std::nullopt;
  const PageFile& file = context_.assets.lookup(request_path(uri));
  PageResponse response;
  response.content_type = file.content_type;
  response.body = file.bytes;
  response.headers = page_headers(file.content_type, context_.content_security_policy);
  return response;
}

void ShellCore::on_message(std::string_view message_json, std::string page_uri, ReplySink reply) {
  json message = json::parse(message_json, nullptr, false);
  if (!bridge_.ready()) {
    pending_.push_back({std::move(message), std::move(page_uri), std::move(reply)});
    return;
  }
  answer(message, page_uri, reply);
}

namespace {

// A listen call for the new-link event (the message has passed the bridge's checks, but its
// shape is the page's).
bool listens_for_new_links(const json& message) {
  if (!message.is_object() || message.value("cmd", json()) != "plugin:event|listen") return false;
  auto args = message.find("args");
  return args != message.end() && args->is_object() &&
         args->value("event", json()) == kNewLinkEvent;
}

}  // namespace

void ShellCore::answer(const json& message, std::string_view page_uri, const ReplySink& reply) {
  auto admitted = bridge_.admit(message, page_uri);
  if (auto* refused = std::get_if<CommandOutcome>(&admitted)) return reply(reply_text(*refused));
  const auto& call = std::get<Bridge::Admitted>(admitted);
  if (auto later = async_shell_commands_.find(call.name); later != async_shell_commands_.end()) {
    if (!shell_command_granted(call.name))
      return reply(
          reply_text(CommandOutcome::reject("Command " + call.name + " not allowed by ACL")));
    return later->second(call.args,
                         [reply](const CommandOutcome& outcome) { reply(reply_text(outcome)); });
  }
  CommandOutcome outcome = bridge_.dispatch(call);
  reply(reply_text(outcome));
  if (outcome.ok && !unheard_links_.empty() && listens_for_new_links(message)) {
    // After the reply: the page knows its listener's id only once the reply has arrived.
    host_.post_to_ui([this] { deliver_unheard_links(); });
  }
}

void ShellCore::deliver_unheard_links() {
  if (bridge_.events().listeners(std::string(kNewLinkEvent)).empty()) return;
  auto links = std::move(unheard_links_);
  unheard_links_.clear();
  for (const auto& link : links) emit(kNewLinkEvent, link);
}

void ShellCore::on_new_window(std::string_view uri, bool user_initiated) {
  if (!user_initiated || !opener_scope_allows(uri)) return;
  if (auto err = host_.open_external(std::string(uri)))
    std::fprintf(stderr, "corvantis: %s\n", err->c_str());
}

bool ShellCore::on_navigation_starting(std::string_view uri, bool user_initiated) {
  if (bridge_.trusted_origin(uri)) {
    // The page that runs now is on its way out: what is run in it from here on is lost with it.
    // Its subscribers count as gone, so that a sign-in link waits for the new page's listener.
    bridge_.events().clear();
    return true;
  }
  on_new_window(uri, user_initiated);
  return false;
}

namespace {

struct Loaded {
  std::unique_ptr<activity::ActivityTracker> tracker;
  std::string error;
};

Loaded load_engine(const EngineServices& services) {
  if (!services.data_folder_error.empty()) return {nullptr, services.data_folder_error};
  auto loaded =
      activity::load_store(services.data_folder, services.files, services.clock, services.random);
  return {std::move(loaded.tracker), std::move(loaded.error)};
}

}  // namespace

std::optional<std::string> ShellCore::setup(const EngineServices& services) {
  Loaded loaded = load_engine(services);
  if (!loaded.tracker) return loaded.error;
  return finish_setup(std::move(loaded.tracker), services);
}

void ShellCore::start_setup(const EngineServices& services,
                            std::function<void(std::optional<std::string>)> done) {
  auto finish = [this, services, done](Loaded loaded) {
    if (!loaded.tracker) return done(loaded.error);
    done(finish_setup(std::move(loaded.tracker), services));
  };
  try {
    std::thread([this, services, finish] {
      auto loaded = std::make_shared<Loaded>(load_engine(services));
      host_.post_to_ui([finish, loaded] { finish(std::move(*loaded)); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: load here, the loop is not running yet anyway.
    finish(load_engine(services));
  }
}

std::optional<std::string> ShellCore::finish_setup(
    std::unique_ptr<activity::ActivityTracker> tracker_owned, const EngineServices& services) {
  tracker_ = std::move(tracker_owned);
  activity::ActivityTracker* tracker = tracker_.get();
  // The sampling thread only posts to the UI thread; delivery happens there.
  WebViewHost* host = &host_;
  if (auto err = services.start_sampling(*tracker, [this, host] {
        host->post_to_ui([this] { emit(kFocusChangedEvent, nullptr); });
      }))
    return err;
  bridge_.attach_engine([this, tracker](std::string_view name, const json& args) {
    if (auto own = shell_commands_.find(name); own != shell_commands_.end())
      return own->second(args);
    return activity::dispatch_command(*tracker, name, args);
  });
  auto calls = std::move(pending_);
  pending_.clear();
  for (const auto& call : calls) answer(call.message, call.page_uri, call.reply);
  return std::nullopt;
}

void ShellCore::on_second_start(const std::vector<std::string>& args) {
  constexpr std::size_t kMaxUnheardLinks = 8;
  if (auto link = current_deep_link(args, kDeepLinkScheme)) {
    if (bridge_.events().listeners(std::string(kNewLinkEvent)).empty()) {
      if (unheard_links_.size() == kMaxUnheardLinks) unheard_links_.erase(unheard_links_.begin());
      unheard_links_.emplace_back(*link);
    } else {
      emit(kNewLinkEvent, *link);
    }
  }
  host_.present_window();
}

void ShellCore::emit(std::string_view event, const json& payload) {
  const std::string name(event);
  auto ids = bridge_.events().listeners(name);
  if (ids.empty()) return;
  host_.evaluate_script(event_delivery_script(
      name, payload.dump(-1, ' ', false, json::error_handler_t::replace), json(ids).dump()));
}

}  // namespace corvantis::shell
