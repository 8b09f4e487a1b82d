// One client connection to the session's Wayland compositor: the globals it advertises, and the
// idle measure through whichever idle protocol it offers (ext-idle-notify-v1, else KDE's older
// org_kde_kwin_idle, which wlroots compositors and KWin also speak).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace corvantis::platform {

class WaylandSession {
 public:
  struct Global {
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
  };

  // `display_name` null means $WAYLAND_DISPLAY (a name in $XDG_RUNTIME_DIR or an absolute
  // path). Nothing when no compositor answers.
  static std::unique_ptr<WaylandSession> connect(const char* display_name = nullptr);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  wl_display* display() const { return display_; }
  wl_registry* registry() const { return registry_; }
  const std::vector<Global>& globals() const { return globals_; }
  std::vector<std::string> interface_names() const;
  const Global* find(const std::string& interface) const;

  // Reads and handles what the compositor sent; false once the connection is lost.
  bool sync();
  bool lost() const { return lost_; }

  // Subscribes to the idle protocol with a probe of `probe` (the compositor reports idle once no
  // input came for that long; its timer starts at the subscription). False when none is offered.
  bool watch_idle(std::chrono::milliseconds probe);
  // Seconds without input: the probe plus the time since the compositor reported idle, or 0
  // while input keeps coming. None without an idle protocol.
  std::optional<double> idle_seconds() const;

 private:
  WaylandSession() = default;
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version);
  static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);
  void set_idle(bool idle);
  friend struct IdleListeners;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  bool lost_ = false;

  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* idle_notifier_ = nullptr;
  ext_idle_notification_v1* idle_notification_ = nullptr;
  org_kde_kwin_idle* kde_idle_ = nullptr;
  org_kde_kwin_idle_timeout* kde_idle_timeout_ = nullptr;
  std::chrono::milliseconds probe_{0};
  bool idle_ = false;
  std::chrono::steady_clock::time_point idle_since_{};
};

}  // namespace corvantis::platform
