// The foreground query and idle measure against real windows on a private Xvfb server.
// Our headers and gtest before Xlib: Xlib defines macros (None, Bool, Status) that clash with
// names in them.
#include <gtest/gtest.h>

#include "platform/linux/x11_foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace corvantis::platform {
namespace {

// Starts Xvfb on a display of its own. Display numbers are tried from one derived from the pid,
// because parallel test processes racing through Xvfb's own -displayfd search can leave one
// without a display.
class XvfbServer {
 public:
  XvfbServer() {
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
      int number = 300 + static_cast<int>((getpid() * 7 + attempt * 13) % 600);
      std::string name = ":" + std::to_string(number);
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (access(socket.c_str(), F_OK) == 0) continue;
      pid_t pid = fork();
      if (pid == 0) {
        execl(CORVANTIS_XVFB, "Xvfb", name.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
              "640x480x24", static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the number to another server
        if (Display* probe = XOpenDisplay(name.c_str())) {
          XCloseDisplay(probe);
          pid_ = pid;
          display_ = name;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (display_.empty() && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class X11ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    dpy_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(dpy_, nullptr);
    root_ = DefaultRootWindow(dpy_);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  Window make_window(const char* instance, const char* cls) {
    Window w = XCreateSimpleWindow(dpy_, root_, 0, 0, 100, 100, 0, 0, 0);
    if (cls) {
      XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
      XSetClassHint(dpy_, w, &hint);
    }
    XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }
  void set_utf8(Window w, const char* prop, std::string_view value) {
    XChangeProperty(dpy_, w, XInternAtom(dpy_, prop, False),
                    XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
    XSync(dpy_, False);
  }
  void set_wm_name_latin1(Window w, std::string_view value) {
    XChangeProperty(dpy_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
    XSync(dpy_, False);
  }
  void set_pid(Window w, unsigned long pid) {
    XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(dpy_, False);
  }
  void activate(Window w) {
    unsigned long id = w;
    XChangeProperty(dpy_, root_, XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    XSync(dpy_, False);
  }

  XvfbServer server_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
};

TEST_F(X11ForegroundTest, FollowsTheActiveWindowItsClassAndTitle) {
  X11Foreground query(server_.display().c_str());
  ASSERT_TRUE(query.connected());
  EXPECT_FALSE(query.query()) << "no _NET_ACTIVE_WINDOW on the root yet";

  Window word = make_window("winword", "WINWORD");
  set_utf8(word, "_NET_WM_NAME", "Contrato — señor Pérez.docx");
  Window mail = make_window("thunderbird", "Thunderbird");
  set_utf8(mail, "_NET_WM_NAME", "Bandeja de entrada");

  activate(word);
  auto first = query.query();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app_name, "WINWORD");
  EXPECT_EQ(first->title, "Contrato — señor Pérez.docx");

  activate(mail);
  auto second = query.query();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->app_name, "Thunderbird");
  EXPECT_EQ(second->title, "Bandeja de entrada");

  set_utf8(mail, "_NET_WM_NAME", "Redactar: demanda");
  EXPECT_EQ(query.query()->title, "Redactar: demanda");

  activate(None);
  EXPECT_FALSE(query.query());
}

TEST_F(X11ForegroundTest, FallsBackToWmNameAndToTheExecutable) {
  X11Foreground query(server_.display().c_str());
  Window legacy = make_window(nullptr, nullptr);
  set_wm_name_latin1(legacy, "Caf\xe9 legal");
  set_pid(legacy, static_cast<unsigned long>(getpid()));
  activate(legacy);
  auto seen = query.query();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "Caf\xc3\xa9 legal");
  EXPECT_EQ(seen->app_name, std::filesystem::read_symlink("/proc/self/exe").stem().string());

  // Neither a class nor a process to name it: nothing readable is in front.
  Window anonymous = make_window(nullptr, nullptr);
  activate(anonymous);
  EXPECT_FALSE(query.query());
}

TEST_F(X11ForegroundTest, TitleIsSanitizedAndCut) {
  X11Foreground query(server_.display().c_str());
  Window w = make_window("ed", "Editor");
  set_utf8(w, "_NET_WM_NAME", std::string(300, 'a') + "tail");
  activate(w);
  EXPECT_EQ(query.query()->title, std::string(254, 'a'));

  set_utf8(w, "_NET_WM_NAME", "bad \xff\xfe bytes");
  EXPECT_EQ(query.query()->title, "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
}

TEST_F(X11ForegroundTest, DestroyedActiveWindowIsNoWindow) {
  X11Foreground query(server_.display().c_str());
  Window w = make_window("gone", "Gone");
  activate(w);
  ASSERT_TRUE(query.query());
  XDestroyWindow(dpy_, w);
  XSync(dpy_, False);
  EXPECT_FALSE(query.query());
  // The connection survives the error: the next window is read normally.
  Window next = make_window("next", "Next");
  activate(next);
  ASSERT_TRUE(query.query());
  EXPECT_EQ(query.query()->app_name, "Next");
}

TEST_F(X11ForegroundTest, IdleMeasureRestartsWithInput) {
  X11Foreground query(server_.display().c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto before = query.idle_seconds();
  ASSERT_TRUE(before);
  EXPECT_GE(*before, 0.3);
  XTestFakeMotionEvent(dpy_, -1, 10, 10, CurrentTime);
  XTestFakeMotionEvent(dpy_, -1, 20, 20, CurrentTime);
  XSync(dpy_, False);
  auto after = query.idle_seconds();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *before);

  // The combined sample reads the same two things.
  Window w = make_window("ed", "Editor");
  activate(w);
  auto both = query.sample();
  ASSERT_TRUE(both.window);
  EXPECT_EQ(both.window->app_name, "Editor");
  ASSERT_TRUE(both.idle_seconds);
  EXPECT_LT(*both.idle_seconds, *before);
}

TEST(X11ForegroundNoDisplay, GivesNoWindowAndNoIdle) {
  X11Foreground query("/nonexistent/socket:0");
  EXPECT_FALSE(query.connected());
  EXPECT_FALSE(query.connect_error().empty());
  EXPECT_FALSE(query.query());
  EXPECT_FALSE(query.idle_seconds());
}

TEST(TitleText, SanitizeCases) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"plain", 254, "plain"},
      {"ñandú", 254, "ñandú"},
      {"a\x80z", 254, "a\xef\xbf\xbdz"},    // stray continuation byte
      {"a\xe2\x82", 254, "a\xef\xbf\xbd"},  // truncated sequence at the end
      {"\xed\xa0\x80", 254, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xc0\xaf", 254, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"ab\xf0\x9f\x98\x80", 3, "ab\xef\xbf\xbd"},      // pair does not fit: one unit left
      {"ab\xf0\x9f\x98\x80", 4, "ab\xf0\x9f\x98\x80"},  // pair fits exactly
      {std::string("x\0y", 3), 254, "x"},               // NUL ends the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8_title(c.in, c.limit), c.out)
        << "input " << testing::PrintToString(c.in);
  }
}

TEST(ExecutableStem, DropsFolderExtensionAndDeletedMark) {
  EXPECT_EQ(executable_stem("/usr/bin/libreoffice"), "libreoffice");
  EXPECT_EQ(executable_stem("/opt/app/Tool.AppImage"), "Tool");
  EXPECT_EQ(executable_stem("/usr/bin/soffice.bin (deleted)"), "soffice");
}

}  // namespace
}  // namespace corvantis::platform
