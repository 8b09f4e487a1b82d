// The road of the running session against a real compositor, with real windows. Run by
// scripts/suites/wayland.sh inside a headless sway, KWin or GNOME Shell, which sets:
//   CORVANTIS_ROAD_EXPECTED  the road the chooser must take (wlroots, kde, gnome)
//   CORVANTIS_ROAD_DRIVER    a program that drives the compositor: `focus APP_ID`, `unfocus`,
//                            `input` (user input that ends idle), and on GNOME
//                            `disable-road` and `enable-road` (our Shell extension), and on
//                            sway `open-x11 APP_ID TITLE` and `close-x11 APP_ID` (a window
//                            through XWayland)
//   CORVANTIS_ROAD_XWAYLAND  1 when the session runs X11 programs through XWayland
//   CORVANTIS_ROAD_WINDOW    the test window program
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "activity/commands.h"
#include "activity/sampling.h"
#include "activity/store.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/road_open.h"
#include "platform/linux/system.h"

extern char** environ;

namespace corvantis::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFirstApp = "corvantis-prueba-uno";
constexpr const char* kSecondApp = "corvantis-prueba-dos";  // has a desktop entry
constexpr const char* kSecondName = "Prueba Dos";
constexpr const char* kFirstTitle = "Demanda Pérez — borrador";
constexpr const char* kSecondTitle = "Contrato de arrendamiento";
constexpr const char* kX11App = "corvantis-prueba-x11";  // has a desktop entry
constexpr const char* kX11Name = "Prueba por XWayland";
constexpr const char* kX11Title = "Escrito de tutela";
constexpr auto kIdleProbe = 1000ms;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct TestWindow {
  pid_t pid = -1;
  int input = -1;

  void open(const std::string& app_id, const std::string& title) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = env("CORVANTIS_ROAD_WINDOW");
    char* argv[] = {program.data(), const_cast<char*>(app_id.c_str()),
                    const_cast<char*>(title.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input = in[1];
    // Wait for "ready": the window is mapped.
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 15000), 1) << app_id << " did not map";
    char buf[64];
    ASSERT_GT(::read(out[0], buf, sizeof buf), 0);
    ::close(out[0]);
  }
  void set_title(const std::string& title) {
    std::string line = title + "\n";
    ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void close() {
    if (pid <= 0) return;
    ::close(input);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

void drive(const std::string& args) {
  std::string command = "'" + env("CORVANTIS_ROAD_DRIVER") + "' " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class LiveRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() /
              ("corvantis-live-road-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "data/applications");
    std::ofstream(folder_ / "data/applications" / (std::string(kSecondApp) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << kSecondName << "\nExec=true\n";
    std::ofstream(folder_ / "data/applications" / (std::string(kX11App) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << kX11Name << "\nExec=true\n";
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    auto opened = open_capture_road(RoadOptions{kIdleProbe});
    road_ = std::move(opened.road);
    problem_ = opened.problem;
  }
  static void TearDownTestSuite() {
    first_.close();
    second_.close();
    road_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Samples until `ok` holds for a sample, for at most `limit`.
  static RoadSample sample_until(const std::function<bool(const RoadSample&)>& ok,
                                 std::chrono::milliseconds limit = 15000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    RoadSample s = road_->sample();
    while (!ok(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      s = road_->sample();
    }
    return s;
  }
  static RoadSample sample_window(const std::string& title) {
    return sample_until([&](const RoadSample& s) { return s.window && s.window->title == title; });
  }

  static inline std::filesystem::path folder_;
  static inline std::unique_ptr<CaptureRoad> road_;
  static inline std::string problem_;
  static inline TestWindow first_, second_;
};

TEST_F(LiveRoad, TakesTheSessionsRoad) {
  ASSERT_TRUE(road_);
  EXPECT_EQ(road_kind_name(road_->kind()), env("CORVANTIS_ROAD_EXPECTED"));
  EXPECT_EQ(road_->state(), RoadState::working) << problem_;
  EXPECT_EQ(problem_, "");
}

TEST_F(LiveRoad, SeesTheFocusedWindowWithItsTitleAndName) {
  ASSERT_EQ(road_->state(), RoadState::working);
  first_.open(kFirstApp, kFirstTitle);
  drive(std::string("focus ") + kFirstApp);
  auto s = sample_window(kFirstTitle);
  ASSERT_TRUE(s.window);
  EXPECT_EQ(s.window->app_name, kFirstApp);  // no desktop entry: the app id itself

  second_.open(kSecondApp, kSecondTitle);
  drive(std::string("focus ") + kSecondApp);
  s = sample_window(kSecondTitle);
  ASSERT_TRUE(s.window);
  EXPECT_EQ(s.window->app_name, kSecondName);  // the desktop entry's name
}

TEST_F(LiveRoad, FollowsSwitchesTitleChangesAndNoFocus) {
  ASSERT_EQ(road_->state(), RoadState::working);
  drive(std::string("focus ") + kFirstApp);
  auto s = sample_window(kFirstTitle);
  ASSERT_TRUE(s.window);
  EXPECT_EQ(s.window->app_name, kFirstApp);

  first_.set_title("Demanda Pérez — versión final");
  s = sample_window("Demanda Pérez — versión final");
  ASSERT_TRUE(s.window);
  EXPECT_EQ(s.window->title, "Demanda Pérez — versión final");
  first_.set_title(kFirstTitle);
  s = sample_window(kFirstTitle);
  ASSERT_TRUE(s.window);
  EXPECT_EQ(s.window->title, kFirstTitle);

  drive("unfocus");
  s = sample_until([](const RoadSample& r) { return !r.window; });
  EXPECT_FALSE(s.window) << s.window->app_name << " / " << s.window->title;
}

TEST_F(LiveRoad, MeasuresIdleTime) {
  ASSERT_EQ(road_->state(), RoadState::working);
  drive("input");
  auto s =
      sample_until([](const RoadSample& r) { return r.idle_seconds && *r.idle_seconds < 1.0; });
  ASSERT_TRUE(s.idle_seconds);
  EXPECT_LT(*s.idle_seconds, 1.0);
  // No input for a while: at least the time waited.
  s = sample_until([](const RoadSample& r) { return r.idle_seconds && *r.idle_seconds >= 1.5; });
  ASSERT_TRUE(s.idle_seconds);
  EXPECT_GE(*s.idle_seconds, 1.5);
  drive("input");
  s = sample_until([](const RoadSample& r) { return r.idle_seconds && *r.idle_seconds < 1.0; });
  ASSERT_TRUE(s.idle_seconds);
  EXPECT_LT(*s.idle_seconds, 1.0);
}

// The same engine as the program's sampling thread, fed by the road: a focus session with the
// window's title and name ends up in the store file.
TEST_F(LiveRoad, TheEngineStoresAFocusSessionOfTheWindow) {
  ASSERT_EQ(road_->state(), RoadState::working);
  LinuxDurableFile files;
  SystemClock clock;
  SystemRandom random;
  auto store_folder = folder_ / "store";
  auto loaded = activity::load_store(store_folder, files, clock, random);
  ASSERT_TRUE(loaded.tracker) << loaded.error;
  auto& tracker = *loaded.tracker;
  auto call = [&](std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto out = activity::dispatch_command(tracker, name, args);
    EXPECT_TRUE(out.ok) << name << ": " << out.value.dump();
    return out.value;
  };
  const std::string owner = "00000000-0000-4000-8000-00000000a001";
  auto token = call("begin_capture_context").get<std::string>();
  call("set_capture_owner", {{"ownerId", owner}, {"generation", 1}, {"contextToken", token}});
  call("complete_onboarding", {{"ownerId", owner}});
  call("set_app_ignored", {{"appName", kSecondName}, {"ignored", false}, {"ownerId", owner}});

  drive(std::string("focus ") + kSecondApp);
  sample_window(kSecondTitle);
  // Samples 2 s apart on the engine's clock, taken from the road as they come.
  auto now = clock.now();
  for (int i = 0; i < 5; ++i) {
    auto s = road_->sample();
    activity::run_sample(tracker, s.window, now + std::chrono::seconds(2 * i), s.idle_seconds);
  }
  drive(std::string("focus ") + kFirstApp);
  auto s = sample_window(kFirstTitle);
  activity::run_sample(tracker, s.window, now + 10s, s.idle_seconds);

  auto sessions = call("get_focus_sessions");
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  EXPECT_EQ(sessions[0]["app_name"], kSecondName);
  EXPECT_EQ(sessions[0]["window_title"], kSecondTitle);
  std::ifstream stored(store_folder / "activity-v2.json");
  std::stringstream text;
  text << stored.rdbuf();
  EXPECT_NE(text.str().find(kSecondTitle), std::string::npos);
  auto detected = call("get_detected_apps");
  EXPECT_NE(detected.dump().find(kFirstApp), std::string::npos) << detected.dump();
}

// An X11 program in a Wayland session is a window like any other to the Wayland road, under the
// name the X11 road gives it: the desktop entry of its class.
TEST_F(LiveRoad, SeesXWaylandWindowsLikeAnyOther) {
  ASSERT_EQ(road_->state(), RoadState::working);
  if (env("CORVANTIS_ROAD_XWAYLAND") != "1") GTEST_SKIP() << "this session runs no XWayland";
  drive(std::string("open-x11 ") + kX11App + " '" + kX11Title + "'");
  auto s = sample_window(kX11Title);
  drive(std::string("close-x11 ") + kX11App);
  ASSERT_TRUE(s.window) << "the XWayland window was not seen";
  EXPECT_EQ(s.window->app_name, kX11Name);
}

// Runs last: the desktop takes the road's means away (GNOME: the user disables our extension),
// and the road says so instead of going silent.
TEST_F(LiveRoad, SaysSoWhenTheDesktopClosesTheRoad) {
  ASSERT_EQ(road_->state(), RoadState::working);
  if (road_->kind() != RoadKind::gnome) GTEST_SKIP() << "only GNOME's road can be switched off";
  drive("disable-road");
  auto s = sample_until([](const RoadSample&) { return road_->state() != RoadState::working; });
  const RoadState closed = road_->state();
  drive("enable-road");  // the session goes on to the app's own check
  EXPECT_EQ(closed, RoadState::extension_disabled);
  EXPECT_FALSE(s.window);
}

}  // namespace
}  // namespace corvantis::platform

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
