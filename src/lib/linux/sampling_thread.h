// The sampling thread: every 2 seconds one foreground sample into the tracker.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvantis::activity {
class ActivityTracker;
}

namespace corvantis::shell {

// Starts the detached thread; it runs until the process ends. `on_changed` is called on the
// sampling thread after a sample that changed something, with the tracker lock released.
// Returns an error text when the thread cannot be created.
std::optional<std::string> start_sampling_thread(activity::ActivityTracker& tracker,
                                                 std::function<void()> on_changed);

}  // namespace corvantis::shell
