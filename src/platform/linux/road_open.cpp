#include "platform/linux/road_open.h"

#include <cstdlib>
#include <system_error>

#include "platform/linux/desktop_names.h"
#include "platform/linux/gnome_road.h"
#include "platform/linux/kwin_road.h"
#include "platform/linux/road_choice.h"
#include "platform/linux/wayland_session.h"
#include "platform/linux/wlroots_road.h"
#include "platform/linux/x11_road.h"

namespace corvantis::platform {

std::filesystem::path default_share_folder() {
  if (const char* dir = std::getenv("CORVANTIS_SHARE_DIR"); dir && *dir) return dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path() / "share" / "corvantis-desktop";
}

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
    case RoadKind::kde: {
      auto road = KwinRoad::open(std::move(wayland), std::move(names),
                                 options.share_folder / "kwin" / "corvantis-activity.js",
                                 options.idle_probe);
      std::string problem = road->problem();
      return {std::move(road), problem};
    }
    case RoadKind::gnome: {
      auto road = GnomeRoad::open(std::move(names));
      std::string problem = road->problem();
      return {std::move(road), problem};
    }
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
