// Cost of one foreground sample's X11 work: the active-window query and the idle measure, on
// the display in $DISPLAY (run under xvfb-run). A test window with a class, a long UTF-8 title
// and a pid is made active first, so every query reads all properties.
#include <benchmark/benchmark.h>

#include "platform/linux/x11_foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>

namespace {

struct Scene {
  Display* dpy = nullptr;
  Scene() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    Window root = DefaultRootWindow(dpy);
    Window w = XCreateSimpleWindow(dpy, root, 0, 0, 200, 100, 0, 0, 0);
    char instance[] = "winword", cls[] = "WINWORD";
    XClassHint hint{instance, cls};
    XSetClassHint(dpy, w, &hint);
    std::string title = "Contestación de la demanda — expediente 2024-00113 — señor Pérez.docx";
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, w);
    unsigned long id = w;
    XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    XSync(dpy, False);
  }
  ~Scene() {
    if (dpy) XCloseDisplay(dpy);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_ForegroundQuery(benchmark::State& state) {
  if (!scene().dpy) {
    state.SkipWithError("no X display: run under xvfb-run");
    return;
  }
  corvantis::platform::X11Foreground foreground;
  for (auto _ : state) benchmark::DoNotOptimize(foreground.query());
}
BENCHMARK(BM_ForegroundQuery);

void BM_IdleSeconds(benchmark::State& state) {
  if (!scene().dpy) {
    state.SkipWithError("no X display: run under xvfb-run");
    return;
  }
  corvantis::platform::X11Foreground foreground;
  for (auto _ : state) benchmark::DoNotOptimize(foreground.idle_seconds());
}
BENCHMARK(BM_IdleSeconds);

// What the sampling thread does every 2 seconds: window and idle time together.
void BM_Sample(benchmark::State& state) {
  if (!scene().dpy) {
    state.SkipWithError("no X display: run under xvfb-run");
    return;
  }
  corvantis::platform::X11Foreground foreground;
  for (auto _ : state) benchmark::DoNotOptimize(foreground.sample());
}
BENCHMARK(BM_Sample);

void BM_SanitizeTitle(benchmark::State& state) {
  std::string title(600, 'a');
  title += "\xff t\xc3\xadtulo";
  for (auto _ : state)
    benchmark::DoNotOptimize(corvantis::platform::sanitize_utf8_title(title, 254));
}
BENCHMARK(BM_SanitizeTitle);

}  // namespace

BENCHMARK_MAIN();
