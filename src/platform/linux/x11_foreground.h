// The foreground window and the time since the last user input on an X11 desktop.
//
// One connection per instance, opened once and reused for every sample; the instance belongs to
// the thread that uses it. The connection is XCB rather than Xlib so that a window vanishing
// between two requests comes back as an error reply instead of going through Xlib's
// process-wide error handler, which GTK also owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "activity/ports.h"

struct xcb_connection_t;

namespace corvantis::platform {

// The longest title kept, in UTF-16 code units (what a 255-unit Windows title buffer holds).
inline constexpr std::size_t kTitleUnitLimit = 254;

class X11Foreground {
 public:
  // `display_name` null means $DISPLAY. Without a reachable display every query gives no window
  // and no idle value; `connected()` tells which.
  explicit X11Foreground(const char* display_name = nullptr);
  ~X11Foreground();
  X11Foreground(const X11Foreground&) = delete;
  X11Foreground& operator=(const X11Foreground&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // The reason there is no connection, for the one-time message at start.
  const std::string& connect_error() const { return connect_error_; }

  std::optional<activity::ForegroundWindow> query();
  // Seconds since the last keyboard or pointer input; none when the screen-saver extension is
  // missing or the request fails.
  std::optional<double> idle_seconds();

  struct Sample {
    std::optional<activity::ForegroundWindow> window;
    std::optional<double> idle_seconds;
  };
  // Both of the above in the round trips of the window query alone.
  Sample sample();

 private:
  struct PropertyCookies {
    unsigned int sequence[4];  // _NET_WM_NAME, WM_NAME, WM_CLASS, _NET_WM_PID
  };
  std::uint32_t intern(std::string_view name);
  PropertyCookies request_properties(std::uint32_t window);
  void discard(const PropertyCookies& cookies);

  xcb_connection_t* connection_ = nullptr;
  std::string connect_error_;
  std::uint32_t root_ = 0;
  bool has_screensaver_ = false;
  std::uint32_t last_window_ = 0;
  std::uint32_t atom_active_window_ = 0;
  std::uint32_t atom_net_wm_name_ = 0;
  std::uint32_t atom_net_wm_pid_ = 0;
  std::uint32_t atom_utf8_string_ = 0;
};

// Valid UTF-8 with every invalid sequence replaced by U+FFFD, cut to at most `unit_limit`
// UTF-16 code units. A character that needs a surrogate pair but finds room for only one unit
// becomes U+FFFD, as an unpaired half would.
std::string sanitize_utf8_title(std::string_view bytes, std::size_t unit_limit);

// The executable's file name without directories and extension; "(deleted)" marks dropped.
std::string executable_stem(std::string_view exe_path);

}  // namespace corvantis::platform
