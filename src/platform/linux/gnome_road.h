// The foreground window on GNOME's Wayland session (Mutter): our GNOME Shell extension
// (packaging/gnome-shell) answers on the session bus which window has the focus; idle comes
// from Mutter's idle monitor. Enabling an extension is the user's choice, so without it the
// road says so (extension_disabled) and keeps checking. The extension is asked only while its
// bus name belongs to GNOME Shell itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/capture_road.h"
#include "platform/linux/desktop_names.h"
#include "platform/linux/session_bus.h"

namespace corvantis::platform {

class GnomeRoad final : public CaptureRoad {
 public:
  static std::unique_ptr<GnomeRoad> open(DesktopNames names);

  RoadKind kind() const override { return RoadKind::gnome; }
  RoadState state() const override { return state_; }
  RoadSample sample() override;
  // Why nothing is read, when it is not; empty while working.
  std::string problem() const;

 private:
  explicit GnomeRoad(DesktopNames names) : names_(std::move(names)) {}
  // Finds the extension's bus peer, when GNOME Shell owns its name.
  void find_extension();

  DesktopNames names_;
  std::unique_ptr<SessionBus> bus_;
  std::string extension_owner_;  // the unique name of GNOME Shell, once verified
  RoadState state_ = RoadState::unavailable;
  bool shell_present_ = false;
};

}  // namespace corvantis::platform
