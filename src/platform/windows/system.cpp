#include "platform/windows/system.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corvantis::platform {

namespace {

// FILETIME counts 100 ns intervals since 1601-01-01; this many lie before 1970-01-01.
constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000LL;

}  // namespace

activity::UtcTime SystemClock::now() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) |
                             static_cast<std::int64_t>(ft.dwLowDateTime);
  // In the engine's 128-bit count: a clock set past 2262 must not wrap around.
  return activity::UtcTime(
      activity::UtcDuration(activity::TimeCount{ticks - kFiletimeUnixEpoch} * 100));
}

// The reading must go on through sleep and hibernation, or a wake-up would look like a step of
// the wall clock: the interrupt time does (GetTickCount64 reads it, in milliseconds, since
// Vista), while the "unbiased" interrupt time (QueryUnbiasedInterruptTime) leaves out the time
// asleep and so would not do. Setting the date moves neither.
std::optional<activity::UtcDuration> SystemClock::monotonic() {
  return activity::UtcDuration(activity::TimeCount{GetTickCount64()} * 1'000'000);
}

void SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t offset = 0;
  while (offset < out.size()) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - offset, 1u << 20));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + offset, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      std::fprintf(stderr, "BCryptGenRandom failed (status 0x%08lx)\n",
                   static_cast<unsigned long>(status));
      std::abort();
    }
    offset += piece;
  }
}

}  // namespace corvantis::platform
