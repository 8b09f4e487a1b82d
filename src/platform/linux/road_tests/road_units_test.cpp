#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/linux/desktop_names.h"
#include "platform/linux/road_choice.h"
#include "platform/linux/road_open.h"

namespace corvantis::platform {
namespace {

const std::vector<std::string> kSway = {"wl_compositor", "wl_seat",
                                        "zwlr_foreign_toplevel_manager_v1", "org_kde_kwin_idle"};
const std::vector<std::string> kMutter = {"wl_compositor", "wl_seat", "gtk_shell1"};
const std::vector<std::string> kKwin = {"wl_compositor", "wl_seat", "ext_idle_notifier_v1",
                                        "org_kde_kwin_idle", "org_kde_plasma_shell"};
const std::vector<std::string> kWeston = {"wl_compositor", "wl_seat", "weston_desktop_shell"};

TEST(RoadChoice, FollowsTheSession) {
  const struct Case {
    const char* what;
    SessionEnvironment env;
    bool connected;
    std::vector<std::string> globals;
    RoadKind road;
  } cases[] = {
      {"X11 session", {"", ":0", "XFCE"}, false, {}, RoadKind::x11},
      {"sway", {"wayland-1", ":0", "sway"}, true, kSway, RoadKind::wlroots},
      // What the compositor offers wins over what it calls itself.
      {"wlroots compositor with another name",
       {"wayland-0", "", "Hyprland"},
       true,
       kSway,
       RoadKind::wlroots},
      {"GNOME under Ubuntu's name",
       {"wayland-0", ":0", "ubuntu:GNOME"},
       true,
       kMutter,
       RoadKind::gnome},
      {"GNOME, lower case", {"wayland-0", "", "gnome"}, true, kMutter, RoadKind::gnome},
      {"KDE Plasma", {"wayland-0", ":1", "KDE"}, true, kKwin, RoadKind::kde},
      // XWayland's DISPLAY shows only X11 programs: the X11 road would record the wrong window.
      {"unknown compositor with XWayland",
       {"wayland-0", ":0", "Weston"},
       true,
       kWeston,
       RoadKind::none},
      {"a desktop name that only contains GNOME",
       {"wayland-0", "", "NotGNOMEish"},
       true,
       kMutter,
       RoadKind::none},
      {"Wayland socket gone, X11 still there",
       {"wayland-0", ":0", "GNOME"},
       false,
       {},
       RoadKind::x11},
      {"no display at all", {"", "", ""}, false, {}, RoadKind::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_road(c.env, c.connected, c.globals), c.road) << c.what;
  }
}

TEST(RoadChoice, NamesForTheCaptureTab) {
  EXPECT_EQ(road_kind_name(RoadKind::none), "none");
  EXPECT_EQ(road_kind_name(RoadKind::wlroots), "wlroots");
  EXPECT_EQ(road_state_name(RoadState::extension_disabled), "extension_disabled");
  EXPECT_EQ(road_state_name(RoadState::unavailable), "unavailable");
}

// A session the program cannot see into opens the no-road road, which reports itself as such
// (the capture tab's status) and samples nothing.
TEST(RoadOpen, NoReachableDisplayGivesNoRoad) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"WAYLAND_DISPLAY", {}}, {"DISPLAY", {}}, {"XDG_CURRENT_DESKTOP", {}}};
  for (auto& s : saved)
    if (const char* v = std::getenv(s.name)) s.value = v;
  const struct Case {
    const char* wayland;
    const char* problem;
  } cases[] = {
      {nullptr, "no display (neither WAYLAND_DISPLAY nor DISPLAY is set)"},
      {"/nonexistent/wayland-9", "this desktop (Weston) offers no way to read the window in front"},
  };
  for (const auto& c : cases) {
    ::unsetenv("DISPLAY");
    ::setenv("XDG_CURRENT_DESKTOP", "Weston", 1);
    if (c.wayland)
      ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
    else
      ::unsetenv("WAYLAND_DISPLAY");
    auto opened = open_capture_road();
    ASSERT_TRUE(opened.road);
    EXPECT_EQ(opened.road->kind(), RoadKind::none);
    EXPECT_EQ(opened.road->state(), RoadState::unavailable);
    EXPECT_FALSE(opened.road->sample().window);
    EXPECT_FALSE(opened.road->sample().idle_seconds);
    EXPECT_EQ(opened.problem, c.problem);
  }
  for (const auto& s : saved) {
    if (s.value)
      ::setenv(s.name, s.value->c_str(), 1);
    else
      ::unsetenv(s.name);
  }
}

TEST(DesktopEntry, ReadsTheUntranslatedNameOfTheMainGroup) {
  auto entry = parse_desktop_entry(
      "# comment\n[Desktop Action new]\nName=New window\n[Desktop Entry]\nType=Application\n"
      "Name[es]=Navegador\nName = Firefox ESR \r\nStartupWMClass=Firefox-esr\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Firefox ESR");
  EXPECT_EQ(entry->startup_wm_class, "Firefox-esr");
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nName=Gone\nHidden=true\n"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nType=Application\n"));
  EXPECT_FALSE(parse_desktop_entry("[Other]\nName=Elsewhere\n"));
}

class DesktopNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(user_ / "vendor");
    std::filesystem::create_directories(system_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("corvantis-names-" + std::to_string(::getpid()));
  const std::filesystem::path user_ = root_ / "user";
  const std::filesystem::path system_ = root_ / "system";
};

TEST_F(DesktopNamesTest, OneNamePerProgramOnEveryRoad) {
  write(system_ / "org.gnome.TextEditor.desktop", "[Desktop Entry]\nName=Editor de texto\n");
  write(system_ / "firefox-esr.desktop",
        "[Desktop Entry]\nName=Firefox ESR\nStartupWMClass=Firefox-esr\n");
  write(system_ / "libreoffice-writer.desktop",
        "[Desktop Entry]\nName=LibreOffice Writer\nStartupWMClass=libreoffice-writer\n");
  write(system_ / "hidden-here.desktop", "[Desktop Entry]\nName=System copy\n");
  write(user_ / "hidden-here.desktop", "[Desktop Entry]\nName=User copy\nHidden=true\n");
  write(user_ / "vendor" / "tool.desktop", "[Desktop Entry]\nName=Vendor Tool\n");
  DesktopNames names({user_, system_});
  const struct Case {
    const char* id;
    const char* name;
  } cases[] = {
      {"org.gnome.TextEditor", "Editor de texto"},  // Wayland app id = desktop file id
      {"Org.gnome.TextEditor", "Editor de texto"},  // X11 class of the same program
      {"firefox-esr", "Firefox ESR"},
      {"Firefox-esr", "Firefox ESR"},
      {"libreoffice-writer", "LibreOffice Writer"},
      {"vendor-tool", "Vendor Tool"},  // sub-folders join the id with '-'
      // A user's hidden entry hides the system's; the id itself is then the name.
      {"hidden-here", "hidden-here"},
      {"CorvantisPrueba", "CorvantisPrueba"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names.name_for(c.id), c.name) << c.id;
}

}  // namespace
}  // namespace corvantis::platform
