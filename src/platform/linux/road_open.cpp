#include "platform/linux/road_open.h"

#include "platform/linux/desktop_names.h"
#include "platform/linux/road_choice.h"
#include "platform/linux/wayland_session.h"
#include "platform/linux/wlroots_road.h"
#include "platform/linux/x11_road.h"

namespace corvantis::platform {

OpenedRoad open_capture_road(const RoadOptions& options) {
  const SessionEnvironment env = session_environment_from_process();
  std::unique_ptr<WaylandSession> wayland;
  if (!env.wayland_display.empty()) wayland = WaylandSession::connect();
  const RoadKind kind = choose_road(
      env, wayland != nullptr, wayland ? wayland->interface_names() : std::vector<std::string>{});
  DesktopNames names(DesktopNames::default_folders());

  switch (kind) {
    case RoadKind::x11: {
      auto road = std::make_unique<X11Road>(std::move(names));
      std::string problem = road->connected() ? "" : road->connect_error();
      return {std::move(road), problem};
    }
    case RoadKind::wlroots:
      if (auto road = WlrootsRoad::open(std::move(wayland), std::move(names), options.idle_probe))
        return {std::move(road), ""};
      break;
    case RoadKind::gnome:
    case RoadKind::kde:
    case RoadKind::none:
      break;
  }
  std::string problem =
      env.wayland_display.empty() && env.x11_display.empty()
          ? "no display (neither WAYLAND_DISPLAY nor DISPLAY is set)"
          : "this desktop (" +
                (env.current_desktop.empty() ? std::string("unknown") : env.current_desktop) +
                ") offers no way to read the window in front";
  return {std::make_unique<NoRoad>(), problem};
}

}  // namespace corvantis::platform
