// The page's one way into the native half. Platform-neutral: the web-view glue hands every
// posted message here together with the address of the page that posted it, and sends the
// reply back unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity/command_outcome.h"

namespace corvantis::shell {

using activity::CommandOutcome;

// Facility operations the page may call; everything else under "plugin:" is refused.
bool facility_operation_allowed(std::string_view name);

// The shell's own commands that reach outside the program (the user's files): the page may call
// only those listed here, whatever a shell registers.
bool shell_command_granted(std::string_view name);

// Addresses the opener may hand to the desktop: http, https, mailto and tel only.
bool opener_scope_allows(std::string_view url);

// Event names are kept to a small alphabet so they can be embedded in generated script.
bool valid_event_name(std::string_view name);

// Subscribers per event name. Ids are unique for the life of the process.
class EventRegistry {
 public:
  std::uint64_t listen(const std::string& event);
  bool unlisten(const std::string& event, std::uint64_t id);
  std::vector<std::uint64_t> listeners(const std::string& event) const;
  // A new page load starts with no subscribers: the old page's handlers are gone.
  void clear() { listeners_.clear(); }

 private:
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
};

class Bridge {
 public:
  using EngineDispatch =
      std::function<CommandOutcome(std::string_view name, const nlohmann::json&)>;
  // Hands an allowed address to the desktop; returns an error text on failure.
  using Opener = std::function<std::optional<std::string>(const std::string& url)>;

  Bridge(std::string call_key, std::string app_origin,
         std::optional<std::vector<std::string>> current_link, Opener opener);

  // The engine becomes reachable once start-up has loaded the store.
  void attach_engine(EngineDispatch engine) { engine_ = std::move(engine); }
  bool ready() const { return static_cast<bool>(engine_); }

  // One posted message {key, cmd, args} from the page at `page_uri`.
  CommandOutcome handle(const nlohmann::json& message, std::string_view page_uri);

  // A message that passed the checks of the call key, its shape and the page's origin.
  struct Admitted {
    std::string name;
    nlohmann::json args;
  };
  // The first half of `handle`: the admitted call, or its rejection.
  std::variant<Admitted, CommandOutcome> admit(const nlohmann::json& message,
                                               std::string_view page_uri) const;
  // The second half: a facility operation against its grants, or the engine's command.
  CommandOutcome dispatch(const Admitted& call);

  bool trusted_origin(std::string_view page_uri) const;
  EventRegistry& events() { return events_; }
  const std::optional<std::vector<std::string>>& current_link() const { return current_link_; }

 private:
  CommandOutcome facility(const std::string& name, const nlohmann::json& args);

  std::string call_key_;
  std::string app_origin_;
  std::optional<std::vector<std::string>> current_link_;
  Opener opener_;
  EngineDispatch engine_;
  EventRegistry events_;
};

// A fresh call key: 32 random bytes as lower-case hex.
std::string make_call_key(const std::uint8_t (&random_bytes)[32]);

}  // namespace corvantis::shell
