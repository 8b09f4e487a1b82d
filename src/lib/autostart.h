// Starting the program with the user's session: the page's `get_autostart` and `set_autostart`
// commands over the platform's own switch (an XDG autostart entry on Linux, the per-user Run
// value on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "activity/command_outcome.h"

namespace corvantis::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the program starts with the session, or the cause when that cannot be read.
  virtual std::variant<bool, std::string> enabled() = 0;
  // The cause of a failure, or nothing.
  virtual std::optional<std::string> set_enabled(bool enabled) = 0;
};

inline constexpr const char* kAutostartReadError = "No se pudo consultar el inicio automático: ";
inline constexpr const char* kAutostartOnError = "No se pudo activar el inicio automático: ";
inline constexpr const char* kAutostartOffError = "No se pudo desactivar el inicio automático: ";
inline constexpr const char* kAutostartUnavailable =
    "El inicio automático no está disponible en este equipo.";

class ShellCore;

bool is_autostart_command(std::string_view name);

// Serves `get_autostart` and `set_autostart` from `core` over `autostart`, which must outlive it.
void add_autostart_commands(ShellCore& core, Autostart* autostart);

// Runs `get_autostart` (no arguments → boolean) or `set_autostart` (`enabled` → null).
// `autostart` may be null on a platform without the switch.
activity::CommandOutcome run_autostart_command(Autostart* autostart, std::string_view name,
                                               const nlohmann::json& args);

}  // namespace corvantis::shell
