#include "bridge.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "activity/command_args.h"

namespace corvantis::shell {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> kFacilityGrants = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:deep-link|get_current",
    "plugin:opener|open_url",
};

constexpr std::array<std::string_view, 1> kShellCommandGrants = {
    "save_text_file",
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string short_command(const std::string& name) {
  auto bar = name.find('|');
  return bar == std::string::npos ? name : name.substr(bar + 1);
}

}  // namespace

bool facility_operation_allowed(std::string_view name) {
  return std::find(kFacilityGrants.begin(), kFacilityGrants.end(), name) != kFacilityGrants.end();
}

bool shell_command_granted(std::string_view name) {
  return std::find(kShellCommandGrants.begin(), kShellCommandGrants.end(), name) !=
         kShellCommandGrants.end();
}

bool opener_scope_allows(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return false;
  return starts_with_ci(url, "http://") || starts_with_ci(url, "https://") ||
         starts_with_ci(url, "mailto:") || starts_with_ci(url, "tel:");
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint64_t EventRegistry::listen(const std::string& event) {
  std::uint64_t id = next_id_++;
  listeners_[event].insert(id);
  return id;
}

bool EventRegistry::unlisten(const std::string& event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  bool removed = it->second.erase(id) > 0;
  if (it->second.empty()) listeners_.erase(it);
  return removed;
}

std::vector<std::uint64_t> EventRegistry::listeners(const std::string& event) const {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

Bridge::Bridge(std::string call_key, std::string app_origin,
               std::optional<std::vector<std::string>> current_link, Opener opener)
    : call_key_(std::move(call_key)),
      app_origin_(std::move(app_origin)),
      current_link_(std::move(current_link)),
      opener_(std::move(opener)) {}

bool Bridge::trusted_origin(std::string_view page_uri) const {
  // The origin must be followed by the path, so "corvantis://localhost.evil/" does not pass.
  return page_uri.size() > app_origin_.size() &&
         page_uri.substr(0, app_origin_.size()) == app_origin_ &&
         page_uri[app_origin_.size()] == '/';
}

CommandOutcome Bridge::handle(const json& message, std::string_view page_uri) {
  auto admitted = admit(message, page_uri);
  if (auto* refused = std::get_if<CommandOutcome>(&admitted)) return std::move(*refused);
  return dispatch(std::get<Admitted>(admitted));
}

std::variant<Bridge::Admitted, CommandOutcome> Bridge::admit(const json& message,
                                                             std::string_view page_uri) const {
  if (!message.is_object()) return CommandOutcome::reject("Call refused: malformed message");
  auto key = message.find("key");
  // Compare the whole key without an early exit on the first differing byte.
  bool key_ok = key != message.end() && key->is_string();
  if (key_ok) {
    const auto& given = key->get_ref<const std::string&>();
    unsigned diff = given.size() != call_key_.size();
    for (std::size_t i = 0; i < call_key_.size(); ++i)
      diff |= static_cast<unsigned char>(call_key_[i]) ^
              static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    key_ok = diff == 0;
  }
  if (!key_ok) return CommandOutcome::reject("Call refused: invalid call key");

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return CommandOutcome::reject("Call refused: malformed message");
  const std::string name = cmd->get<std::string>();

  json args = json::object();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_object())
      return CommandOutcome::reject("invalid args for command `" + name +
                                    "`: the arguments must be a JSON object");
    args = *a;
  }

  if (!trusted_origin(page_uri)) {
    return CommandOutcome::reject(name.rfind("plugin:", 0) == 0
                                      ? "Command " + name + " not allowed by ACL"
                                      : "Command " + name + " not allowed on origin " +
                                            std::string(page_uri));
  }
  return Admitted{name, std::move(args)};
}

CommandOutcome Bridge::dispatch(const Admitted& call) {
  const std::string& name = call.name;
  if (name.rfind("plugin:", 0) == 0) {
    if (!facility_operation_allowed(name))
      return CommandOutcome::reject("Command " + name + " not allowed by ACL");
    return facility(name, call.args);
  }
  if (!engine_) return CommandOutcome::reject("Command " + name + " not found");
  return engine_(name, call.args);
}

CommandOutcome Bridge::facility(const std::string& name, const json& args) {
  // Argument texts name the operation without its facility, as the page's API calls it.
  const std::string operation = short_command(name);
  activity::CommandArgs decoder(operation, args);
  if (name == "plugin:event|listen") {
    auto event = decoder.text("event");
    if (event && !valid_event_name(*event))
      decoder.reject(
          "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    if (decoder.failed()) return decoder.rejection();
    return CommandOutcome::success(events_.listen(*event));
  }
  if (name == "plugin:event|unlisten") {
    auto event = decoder.text("event");
    auto id = decoder.unsigned64("eventId");
    if (decoder.failed()) return decoder.rejection();
    events_.unlisten(*event, *id);
    return CommandOutcome::success(nullptr);
  }
  if (name == "plugin:deep-link|get_current") {
    if (!current_link_) return CommandOutcome::success(nullptr);
    return CommandOutcome::success(*current_link_);
  }
  if (name == "plugin:opener|open_url") {
    auto url = decoder.text("url");
    if (decoder.failed()) return decoder.rejection();
    if (!opener_scope_allows(*url))
      return CommandOutcome::reject("Not allowed to open url " + *url);
    if (auto err = opener_(*url)) return CommandOutcome::reject(*err);
    return CommandOutcome::success(nullptr);
  }
  return CommandOutcome::reject("Command " + name + " not found");
}

std::string make_call_key(const std::uint8_t (&random_bytes)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (std::uint8_t b : random_bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

}  // namespace corvantis::shell
