// The sampling thread: every 2 seconds one foreground sample into the tracker.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "activity/ports.h"

namespace corvantis::activity {
class ActivityTracker;
}

namespace corvantis::shell {

struct ForegroundSample {
  std::optional<activity::ForegroundWindow> window;
  std::optional<double> idle_seconds;
};
using ForegroundSampler = std::function<ForegroundSample()>;

// Starts the detached thread; it runs until the process ends. `make_sampler` is called once on
// the new thread (a platform's window-system connection then belongs to that thread alone).
// `on_changed` is called on the sampling thread after a sample that changed something, with the
// tracker lock released. Returns an error text when the thread cannot be created.
std::optional<std::string> start_sampling_thread(activity::ActivityTracker& tracker,
                                                 activity::Clock& clock,
                                                 std::function<ForegroundSampler()> make_sampler,
                                                 std::function<void()> on_changed);

}  // namespace corvantis::shell
