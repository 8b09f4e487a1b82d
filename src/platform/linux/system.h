#pragma once

#include "activity/ports.h"

namespace corvantis::platform {

class SystemClock final : public activity::Clock {
 public:
  activity::UtcTime now() override;
};

// The kernel's random source (getrandom). Aborts only if the kernel cannot supply randomness at
// all, which leaves no safe way to make ids or tokens.
class SystemRandom final : public activity::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace corvantis::platform
