#include "lib/linux/sampling_thread.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "activity/sampling.h"
#include "platform/linux/system.h"
#include "platform/linux/x11_foreground.h"

namespace corvantis::shell {

namespace {

constexpr auto kSamplingPeriod = std::chrono::seconds(2);

struct SamplingArgs {
  activity::ActivityTracker* tracker;
  std::function<void()> on_changed;
};

void* sampling_main(void* raw) {
  std::unique_ptr<SamplingArgs> args(static_cast<SamplingArgs*>(raw));
  // The connection is opened here so that it belongs to this thread alone.
  platform::X11Foreground foreground;
  if (!foreground.connected()) {
    std::fprintf(stderr,
                 "corvantis: %s; no foreground window can be read, so nothing is captured\n",
                 foreground.connect_error().c_str());
  }
  platform::SystemClock clock;
  for (;;) {
    std::this_thread::sleep_for(kSamplingPeriod);
    auto sample = foreground.sample();
    auto now = clock.now();
    if (activity::run_sample(*args->tracker, std::move(sample.window), now, sample.idle_seconds))
      args->on_changed();
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> start_sampling_thread(activity::ActivityTracker& tracker,
                                                 std::function<void()> on_changed) {
  auto* args = new SamplingArgs{&tracker, std::move(on_changed)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, sampling_main, args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete args;
    return std::string("unable to start the sampling thread: ") + std::strerror(rc);
  }
  // Thread names are limited to 15 bytes.
  pthread_setname_np(thread, "corvantis-samp");
  return std::nullopt;
}

}  // namespace corvantis::shell
