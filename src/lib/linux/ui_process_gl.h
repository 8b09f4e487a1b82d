// The program's own process never draws with OpenGL: the web process paints the page (without
// accelerated compositing, see web_memory.h) and the window only shows its pixels. Left alone,
// GTK's GL probe at start-up and WebKit's EGL display in this process would still load the
// system's GL driver, which with Mesa brings libLLVM: its relocated data and Mesa's start-up
// heaps (13 MiB that no other process shares) and its code, for nothing.
//
// Both read their switch from the environment once, when they start: GDK_GL=disable for GTK and
// an empty list of EGL vendors (__EGL_VENDOR_LIBRARY_FILENAMES, read by libglvnd's EGL) for
// WebKit. The web process, which needs EGL even when it paints without the GPU, inherits the
// environment when it is launched: the switches are taken back before that.
#pragma once

#include <string>
#include <vector>

namespace corvantis::shell {

// The variables, and their values, that keep GL out of this process.
struct GlSwitch {
  const char* name;
  const char* value;
};
inline constexpr GlSwitch kNoGlInThisProcess[] = {
    {"GDK_GL", "disable"},
    {"__EGL_VENDOR_LIBRARY_FILENAMES", ""},
};

class UiProcessGl {
 public:
  // Call before gtk_init, while this is the only thread: sets each switch the user's session has
  // not set itself (a value of the user's own stays, here and in the child processes).
  static UiProcessGl withhold();

  // Call once WebKit's web context exists, before its first view: unsets what `withhold` set, so
  // the web process and every later child get the session's environment as it was.
  void release();

  const std::vector<std::string>& withheld() const { return set_; }

 private:
  std::vector<std::string> set_;
};

}  // namespace corvantis::shell
