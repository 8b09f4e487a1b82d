#include "lib/linux/capture_road_sampler.h"

#include <cstdio>

#include "lib/away_setting.h"
#include "platform/linux/road_open.h"

namespace corvantis::shell {

void RoadReport::set(platform::RoadKind kind, platform::RoadState state) {
  std::lock_guard lock(mutex_);
  known_ = true;
  kind_ = kind;
  state_ = state;
}

activity::CommandOutcome RoadReport::outcome() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["road"] = known_ ? platform::road_kind_name(kind_) : "pending";
  value["state"] = platform::road_state_name(state_);
  return activity::CommandOutcome::success(std::move(value));
}

ForegroundSampler open_road_sampler(std::shared_ptr<RoadReport> report,
                                    const std::function<void()>& on_opened) {
  platform::RoadOptions options;
  options.idle_probe = wayland_idle_probe();
  auto opened = platform::open_capture_road(options);
  if (!opened.problem.empty()) {
    std::fprintf(stderr,
                 "corvantis: %s; no foreground window can be read, so nothing is captured\n",
                 opened.problem.c_str());
  }
  std::shared_ptr<platform::CaptureRoad> road = std::move(opened.road);
  report->set(road->kind(), road->state());
  on_opened();
  return [road, report, last = road->state()]() mutable {
    auto sample = road->sample();
    // A road can fail later (the compositor connection is lost): the page learns it.
    if (auto now = road->state(); now != last) {
      last = now;
      report->set(road->kind(), now);
    }
    return ForegroundSample{std::move(sample.window), sample.idle_seconds};
  };
}

}  // namespace corvantis::shell
