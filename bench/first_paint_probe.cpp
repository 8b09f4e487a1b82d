// Time from starting a program to the first content its window shows, read from the X server
// alone (no automation hook in the program): the program is started, its top-level window is
// watched with the DAMAGE extension, and after every damage the middle of the window is read
// back. The first time that area holds more than one colour (text or a drawn control on its
// background) counts as the first contentful paint.
//
//   first_paint_probe [--trace] PROGRAM [ARGS...]
// Prints one JSON line: {"window_ms": …, "paint_ms": …} (milliseconds after the start) and ends
// the program. Run under Xvfb with no window manager.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// True when the middle half of the window holds at least two colours.
bool has_content(Display* dpy, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) return false;
  const int x = attrs.width / 4, y = attrs.height / 4;
  const unsigned width = static_cast<unsigned>(attrs.width / 2);
  const unsigned height = static_cast<unsigned>(attrs.height / 2);
  if (width == 0 || height == 0) return false;
  XImage* image = XGetImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (unsigned j = 0; j < height && !varied; j += 2)
    for (unsigned i = 0; i < width && !varied; i += 2) varied = XGetPixel(image, i, j) != first;
  XDestroyImage(image);
  return varied;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool trace = argc > 1 && std::string_view(argv[1]) == "--trace";
  if (trace) --argc, ++argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: first_paint_probe PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "first_paint_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::fprintf(stderr, "first_paint_probe: the X server has no DAMAGE extension\n");
    return 2;
  }
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }

  std::set<Window> watched;
  double window_ms = -1, paint_ms = -1;
  const int fd = ConnectionNumber(dpy);
  while (paint_ms < 0 && ms_since(t0) < 30000) {
    if (!XPending(dpy)) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 100);
      if (waitpid(child, nullptr, WNOHANG) == child) break;
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    Window target = 0;
    if (ev.type == MapNotify && ev.xmap.event == root) {
      target = ev.xmap.window;
      XWindowAttributes attrs;
      // Top-level windows the size of an application window; GTK's tiny helper windows are not.
      if (!XGetWindowAttributes(dpy, target, &attrs) || attrs.width < 200 || attrs.height < 200 ||
          attrs.override_redirect)
        continue;
      if (watched.insert(target).second) {
        if (window_ms < 0) window_ms = ms_since(t0);
        XDamageCreate(dpy, target, XDamageReportNonEmpty);
      }
    } else if (ev.type == damage_event + XDamageNotify) {
      auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      XDamageSubtract(dpy, d->damage, None, None);
      target = d->drawable;
    } else {
      continue;
    }
    const bool content = has_content(dpy, target);
    if (trace)
      std::fprintf(stderr, "%8.1f ms  window 0x%lx  %s\n", ms_since(t0), target,
                   content ? "content" : "blank");
    if (content) paint_ms = ms_since(t0);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::printf("{\"window_ms\": %.1f, \"paint_ms\": %.1f}\n", window_ms, paint_ms);
  return paint_ms < 0 ? 1 : 0;
}
