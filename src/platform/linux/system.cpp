#include "system.h"

#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "durable_file.h"

namespace corvantis::platform {

activity::UtcTime SystemClock::now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::optional<activity::UtcDuration> SystemClock::monotonic() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  return activity::UtcDuration(activity::TimeCount{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec);
}

void SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Ids and context tokens must not be guessable; there is no safe fallback.
      std::fprintf(stderr, "getrandom failed: %s\n", os_error_text(errno).c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace corvantis::platform
