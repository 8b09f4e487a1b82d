// corvantis-test-window --class CLASS [--instance NAME] [--title TITLE] [--no-activate]
//
// Opens one window with the given WM_CLASS and title (_NET_WM_NAME and WM_NAME) and makes it
// the active window by setting _NET_ACTIVE_WINDOW on the root itself: the test display runs no
// window manager. Prints "ready <window id>" and then answers each line on stdin with "ok":
//   title <text>     retitle the window
//   activate [id]    make this window (or window `id`, decimal or 0x-hex) the active one
//   clear            no active window
//   delete <id>      ask window `id` to close, as a window manager's close button does
//   quit             close (end of input does the same)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

Display* dpy;
Window win;

void set_title(const std::string& title) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  bytes, static_cast<int>(title.size()));
  XChangeProperty(dpy, win, XA_WM_NAME, utf8, 8, PropModeReplace, bytes,
                  static_cast<int>(title.size()));
}

void set_active(unsigned long id) {
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
  if (id != 0) XSetInputFocus(dpy, id, RevertToPointerRoot, CurrentTime);
}

void request_close(unsigned long id) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, id, False, NoEventMask, &ev);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cls, instance, title;
  bool activate = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--class" && i + 1 < argc)
      cls = argv[++i];
    else if (a == "--instance" && i + 1 < argc)
      instance = argv[++i];
    else if (a == "--title" && i + 1 < argc)
      title = argv[++i];
    else if (a == "--no-activate")
      activate = false;
    else {
      std::fprintf(stderr, "corvantis-test-window: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (cls.empty()) {
    std::fprintf(stderr, "corvantis-test-window: --class is required\n");
    return 2;
  }
  if (instance.empty()) instance = cls;
  dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "corvantis-test-window: cannot open display\n");
    return 1;
  }
  win =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 320, 200, 1,
                          BlackPixel(dpy, DefaultScreen(dpy)), WhitePixel(dpy, DefaultScreen(dpy)));
  XClassHint hint{instance.data(), cls.data()};
  XSetClassHint(dpy, win, &hint);
  unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  set_title(title);
  XMapRaised(dpy, win);
  XSync(dpy, False);
  if (activate) set_active(win);
  XSync(dpy, False);
  std::printf("ready %lu\n", win);
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("title ", 0) == 0) {
      set_title(line.substr(6));
    } else if (line == "activate") {
      set_active(win);
    } else if (line.rfind("activate ", 0) == 0) {
      set_active(std::strtoul(line.c_str() + 9, nullptr, 0));
    } else if (line == "clear") {
      set_active(0);
    } else if (line.rfind("delete ", 0) == 0) {
      request_close(std::strtoul(line.c_str() + 7, nullptr, 0));
    } else {
      std::printf("error unknown command\n");
      std::fflush(stdout);
      continue;
    }
    XSync(dpy, False);
    std::printf("ok\n");
    std::fflush(stdout);
  }
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  return 0;
}
