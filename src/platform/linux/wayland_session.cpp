#include "platform/linux/wayland_session.h"

#include <wayland-client.h>

#include <algorithm>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace corvantis::platform {

struct IdleListeners {
  static void idled(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandSession*>(data)->set_idle(true);
  }
  static void resumed(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandSession*>(data)->set_idle(false);
  }
  static void kde_idle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandSession*>(data)->set_idle(true);
  }
  static void kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandSession*>(data)->set_idle(false);
  }
  static constexpr ext_idle_notification_v1_listener ext{idled, resumed};
  static constexpr org_kde_kwin_idle_timeout_listener kde{kde_idle, kde_resumed};
};

void WaylandSession::on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                               std::uint32_t version) {
  static_cast<WaylandSession*>(data)->globals_.push_back({name, interface, version});
}

void WaylandSession::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = static_cast<WaylandSession*>(data)->globals_;
  std::erase_if(globals, [name](const Global& g) { return g.name == name; });
}

std::unique_ptr<WaylandSession> WaylandSession::connect(const char* display_name) {
  wl_display* display = wl_display_connect(display_name);
  if (!display) return nullptr;
  std::unique_ptr<WaylandSession> session(new WaylandSession);
  session->display_ = display;
  session->registry_ = wl_display_get_registry(display);
  static constexpr wl_registry_listener listener{on_global, on_global_remove};
  wl_registry_add_listener(session->registry_, &listener, session.get());
  if (wl_display_roundtrip(display) < 0) return nullptr;
  return session;
}

WaylandSession::~WaylandSession() {
  if (idle_notification_) ext_idle_notification_v1_destroy(idle_notification_);
  if (idle_notifier_) ext_idle_notifier_v1_destroy(idle_notifier_);
  if (kde_idle_timeout_) org_kde_kwin_idle_timeout_release(kde_idle_timeout_);
  if (kde_idle_) org_kde_kwin_idle_destroy(kde_idle_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

std::vector<std::string> WaylandSession::interface_names() const {
  std::vector<std::string> out;
  for (const auto& g : globals_) out.push_back(g.interface);
  return out;
}

const WaylandSession::Global* WaylandSession::find(const std::string& interface) const {
  auto it = std::find_if(globals_.begin(), globals_.end(),
                         [&](const Global& g) { return g.interface == interface; });
  return it == globals_.end() ? nullptr : &*it;
}

bool WaylandSession::sync() {
  if (lost_) return false;
  if (wl_display_roundtrip(display_) < 0) lost_ = true;
  return !lost_;
}

bool WaylandSession::watch_idle(std::chrono::milliseconds probe) {
  const Global* seat = find("wl_seat");
  if (!seat) return false;
  probe_ = probe;
  auto timeout = static_cast<std::uint32_t>(probe.count());
  seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, seat->name, &wl_seat_interface, 1));
  if (const Global* ext = find("ext_idle_notifier_v1")) {
    idle_notifier_ = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry_, ext->name, &ext_idle_notifier_v1_interface, 1));
    idle_notification_ = ext_idle_notifier_v1_get_idle_notification(idle_notifier_, timeout, seat_);
    ext_idle_notification_v1_add_listener(idle_notification_, &IdleListeners::ext, this);
  } else if (const Global* kde = find("org_kde_kwin_idle")) {
    kde_idle_ = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry_, kde->name, &org_kde_kwin_idle_interface, 1));
    kde_idle_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, timeout);
    org_kde_kwin_idle_timeout_add_listener(kde_idle_timeout_, &IdleListeners::kde, this);
  } else {
    return false;
  }
  return sync();
}

void WaylandSession::set_idle(bool idle) {
  if (idle && !idle_) idle_since_ = std::chrono::steady_clock::now();
  idle_ = idle;
}

std::optional<double> WaylandSession::idle_seconds() const {
  if (lost_ || (!idle_notification_ && !kde_idle_timeout_)) return std::nullopt;
  if (!idle_) return 0.0;
  std::chrono::duration<double> since = std::chrono::steady_clock::now() - idle_since_;
  return std::chrono::duration<double>(probe_).count() + since.count();
}

}  // namespace corvantis::platform
