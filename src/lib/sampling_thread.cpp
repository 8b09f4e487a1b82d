#include "lib/sampling_thread.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "activity/sampling.h"

namespace corvantis::shell {

namespace {

constexpr auto kSamplingPeriod = std::chrono::seconds(2);

}  // namespace

std::optional<std::string> start_sampling_thread(activity::ActivityTracker& tracker,
                                                 activity::Clock& clock,
                                                 std::function<ForegroundSampler()> make_sampler,
                                                 std::function<void()> on_changed) {
  try {
    std::thread([&tracker, &clock, make_sampler = std::move(make_sampler),
                 on_changed = std::move(on_changed)] {
      ForegroundSampler sample = make_sampler();
      for (;;) {
        std::this_thread::sleep_for(kSamplingPeriod);
        auto taken = sample();
        const auto now = clock.now();
        const auto monotonic = clock.monotonic();
        if (activity::run_sample(tracker, std::move(taken.window), now, taken.idle_seconds,
                                 monotonic))
          on_changed();
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::string("unable to start the sampling thread: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace corvantis::shell
