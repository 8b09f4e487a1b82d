#pragma once

#include <cstdint>
#include <optional>

namespace corvantis::platform {

// Seconds since the last input from two readings of the 32-bit millisecond tick counter. The
// subtraction is done modulo 2^32, so a counter that wrapped (every ~49.7 days of uptime)
// between the last input and now still gives the true small difference.
double idle_seconds_between(std::uint32_t now_tick, std::uint32_t last_input_tick);

// Time since the user's last keyboard or mouse input (GetLastInputInfo against GetTickCount);
// none when the system cannot say.
std::optional<double> query_idle_seconds();

}  // namespace corvantis::platform
