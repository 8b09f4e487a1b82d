#include "platform/windows/idle.h"

#include <windows.h>

namespace corvantis::platform {

double idle_seconds_between(std::uint32_t now_tick, std::uint32_t last_input_tick) {
  const std::uint32_t elapsed = now_tick - last_input_tick;
  return static_cast<double>(elapsed) / 1000.0;
}

std::optional<double> query_idle_seconds() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof(info);
  if (!GetLastInputInfo(&info)) return std::nullopt;
  return idle_seconds_between(static_cast<std::uint32_t>(GetTickCount()),
                              static_cast<std::uint32_t>(info.dwTime));
}

}  // namespace corvantis::platform
