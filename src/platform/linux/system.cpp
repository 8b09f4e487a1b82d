#include "system.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "durable_file.h"

namespace corvantis::platform {

activity::UtcTime SystemClock::now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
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
