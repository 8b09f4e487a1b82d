#include "lib/autostart.h"

#include "activity/command_args.h"
#include "lib/shell_core.h"

namespace corvantis::shell {

using activity::CommandOutcome;

bool is_autostart_command(std::string_view name) {
  return name == "get_autostart" || name == "set_autostart";
}

void add_autostart_commands(ShellCore& core, Autostart* autostart) {
  for (const char* name : {"get_autostart", "set_autostart"}) {
    core.add_shell_command(name, [autostart, name](const nlohmann::json& args) {
      return run_autostart_command(autostart, name, args);
    });
  }
}

CommandOutcome run_autostart_command(Autostart* autostart, std::string_view name,
                                     const nlohmann::json& args) {
  activity::CommandArgs decoder(name, args);
  std::optional<bool> wanted;
  if (name == "set_autostart") {
    wanted = decoder.boolean("enabled");
    if (decoder.failed()) return decoder.rejection();
  }
  if (!autostart) return CommandOutcome::reject(kAutostartUnavailable);
  if (!wanted) {
    auto state = autostart->enabled();
    if (auto* cause = std::get_if<std::string>(&state))
      return CommandOutcome::reject(kAutostartReadError + *cause);
    return CommandOutcome::success(std::get<bool>(state));
  }
  if (auto cause = autostart->set_enabled(*wanted))
    return CommandOutcome::reject((*wanted ? kAutostartOnError : kAutostartOffError) + *cause);
  return CommandOutcome::success(nullptr);
}

}  // namespace corvantis::shell
