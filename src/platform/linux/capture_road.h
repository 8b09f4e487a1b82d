// A road to the foreground window and the idle measure on one kind of Linux session: X11, a
// wlroots compositor, GNOME Shell or KWin. Each road is opened on the sampling thread and used
// only there; its state is what the capture tab shows when nothing can be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "activity/ports.h"

namespace corvantis::platform {

enum class RoadKind { x11, wlroots, gnome, kde, none };

// What the user can be told about the road.
enum class RoadState {
  working,             // samples come from the road
  extension_disabled,  // GNOME without our Shell extension running
  unavailable,         // no road reaches this desktop's windows
};

struct RoadSample {
  std::optional<activity::ForegroundWindow> window;
  std::optional<double> idle_seconds;
};

class CaptureRoad {
 public:
  virtual ~CaptureRoad() = default;
  virtual RoadKind kind() const = 0;
  virtual RoadState state() const = 0;
  virtual RoadSample sample() = 0;
};

// "x11", "wlroots", "gnome", "kde", "none"; "working", "extension_disabled", "unavailable".
std::string_view road_kind_name(RoadKind kind);
std::string_view road_state_name(RoadState state);

}  // namespace corvantis::platform
