// The Linux sampling thread's source: the capture road of the running session (X11, wlroots,
// GNOME Shell or KWin; see platform/linux/road_open.h), and the road's state for the page's
// `get_capture_road` command.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "activity/command_outcome.h"
#include "lib/sampling_thread.h"
#include "platform/linux/capture_road.h"

namespace corvantis::shell {

// Written by the sampling thread, read by the UI thread.
class RoadReport {
 public:
  void set(platform::RoadKind kind, platform::RoadState state);
  // {"road": "x11"|"wlroots"|"gnome"|"kde"|"none"|"pending", "state": "working"|
  // "extension_disabled"|"unavailable"}; "pending" until the sampling thread has opened the road.
  activity::CommandOutcome outcome() const;

 private:
  mutable std::mutex mutex_;
  bool known_ = false;
  platform::RoadKind kind_ = platform::RoadKind::none;
  platform::RoadState state_ = platform::RoadState::working;
};

// Opens the session's road on the calling thread, reports it (and a one-time message on standard
// error when nothing can be captured), and calls `on_opened` once so that the page asks again.
ForegroundSampler open_road_sampler(std::shared_ptr<RoadReport> report,
                                    const std::function<void()>& on_opened);

}  // namespace corvantis::shell
