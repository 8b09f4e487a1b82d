#include "platform/linux/road_choice.h"

#include <algorithm>
#include <cstdlib>

namespace corvantis::platform {

namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string_view road_kind_name(RoadKind kind) {
  switch (kind) {
    case RoadKind::x11:
      return "x11";
    case RoadKind::wlroots:
      return "wlroots";
    case RoadKind::gnome:
      return "gnome";
    case RoadKind::kde:
      return "kde";
    case RoadKind::none:
      break;
  }
  return "none";
}

std::string_view road_state_name(RoadState state) {
  switch (state) {
    case RoadState::working:
      return "working";
    case RoadState::extension_disabled:
      return "extension_disabled";
    case RoadState::unavailable:
      break;
  }
  return "unavailable";
}

SessionEnvironment session_environment_from_process() {
  return {env_text("WAYLAND_DISPLAY"), env_text("DISPLAY"), env_text("XDG_CURRENT_DESKTOP")};
}

bool desktop_listed(std::string_view current_desktop, std::string_view name) {
  while (!current_desktop.empty()) {
    auto colon = current_desktop.find(':');
    if (equal_ascii_nocase(current_desktop.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return false;
}

RoadKind choose_road(const SessionEnvironment& env, bool wayland_connected,
                     const std::vector<std::string>& wayland_globals) {
  if (!env.wayland_display.empty() && wayland_connected) {
    auto offered = [&](std::string_view name) {
      return std::find(wayland_globals.begin(), wayland_globals.end(), name) !=
             wayland_globals.end();
    };
    if (offered("zwlr_foreign_toplevel_manager_v1")) return RoadKind::wlroots;
    if (desktop_listed(env.current_desktop, "GNOME")) return RoadKind::gnome;
    if (desktop_listed(env.current_desktop, "KDE")) return RoadKind::kde;
    return RoadKind::none;
  }
  // No Wayland compositor answers: an X11 session (or a Wayland one whose socket is gone, where
  // XWayland is the only view left).
  if (!env.x11_display.empty()) return RoadKind::x11;
  return RoadKind::none;
}

}  // namespace corvantis::platform
