// Build settings of time away. Every build the user gets keeps the engine's 5 minutes and asks
// the compositor about idle after a minute; only the end-to-end build shortens both, so that its
// tests of a real idle period stay short.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvantis::shell {

// The shortest away period the program records, in seconds.
std::int64_t away_minimum_seconds();

// On Wayland roads that learn idle from the compositor's idle notification: how long without
// input before the compositor reports idle. Shorter idle stretches read as no idle at all.
std::chrono::milliseconds wayland_idle_probe();

}  // namespace corvantis::shell
