// `corvantis-road-test-input`: tells the compositor of $WAYLAND_DISPLAY that the user is active
// (org_kde_kwin_idle's simulate_user_activity), as input would. For the live road checks on
// compositors where no other input can be injected from outside.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kde-idle-client-protocol.h"

namespace {
struct Found {
  wl_registry* registry = nullptr;
  org_kde_kwin_idle* idle = nullptr;
  wl_seat* seat = nullptr;
};
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* found = static_cast<Found*>(data);
  if (std::strcmp(interface, "org_kde_kwin_idle") == 0)
    found->idle = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  else if (std::strcmp(interface, "wl_seat") == 0 && !found->seat)
    found->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kListener{on_global, on_global_remove};
}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  Found found;
  found.registry = wl_display_get_registry(display);
  wl_registry_add_listener(found.registry, &kListener, &found);
  wl_display_roundtrip(display);
  if (!found.idle || !found.seat) {
    std::fprintf(stderr, "the compositor offers no org_kde_kwin_idle\n");
    return 1;
  }
  auto* timeout = org_kde_kwin_idle_get_idle_timeout(found.idle, found.seat, 1000);
  org_kde_kwin_idle_timeout_simulate_user_activity(timeout);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
