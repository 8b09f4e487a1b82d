#pragma once

#include "activity/ports.h"

namespace corvantis::platform {

// UTC from GetSystemTimePreciseAsFileTime (100 ns steps); the monotonic reading is
// GetTickCount64 (see system.cpp).
class SystemClock final : public activity::Clock {
 public:
  activity::UtcTime now() override;
  std::optional<activity::UtcDuration> monotonic() override;
};

// The system's preferred random generator (BCryptGenRandom). Aborts only if the system cannot
// supply randomness at all, which leaves no safe way to make ids or tokens.
class SystemRandom final : public activity::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace corvantis::platform
