// The foreground window on KDE Plasma (KWin): our KWin script (packaging/kwin), loaded at start
// through KWin's scripting interface on the session bus, reports every activation and title
// change to an object this road exports there; idle comes from the Wayland idle protocol.
// Only KWin itself is listened to: calls from any other bus peer are refused.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/capture_road.h"
#include "platform/linux/desktop_names.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/wayland_session.h"

namespace corvantis::platform {

class KwinRoad final : public CaptureRoad {
 public:
  // `script` is the KWin script's file. Always a road; `state()` says whether it works and
  // `problem()` why not.
  static std::unique_ptr<KwinRoad> open(std::unique_ptr<WaylandSession> wayland, DesktopNames names,
                                        const std::filesystem::path& script,
                                        std::chrono::milliseconds idle_probe);
  ~KwinRoad() override;

  RoadKind kind() const override { return RoadKind::kde; }
  RoadState state() const override;
  RoadSample sample() override;
  const std::string& problem() const { return problem_; }

  // What the script last reported; public for the bus callback.
  struct Report {
    std::string caption, resource_class, desktop_file;
    std::uint32_t pid = 0;
  };
  void on_report(const std::string& sender, Report report);

 private:
  KwinRoad(std::unique_ptr<WaylandSession> wayland, DesktopNames names);

  std::unique_ptr<WaylandSession> wayland_;
  DesktopNames names_;
  std::unique_ptr<SessionBus> bus_;
  std::string kwin_owner_;
  unsigned registration_ = 0;
  bool script_loaded_ = false;
  std::string problem_;
  std::optional<Report> active_;
};

}  // namespace corvantis::platform
