#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gio/gdesktopappinfo.h>

#include "lib/linux/xdg_autostart.h"
#include "test_setting.h"

namespace corvantis::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-autostart-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An executable script at `path` that records its arguments, one a line, beside itself (in
// `path`.ran, whole once it exists).
void write_recorder(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.part\"\n"
                      << "mv \"$0.part\" \"$0.ran\"\n";
  fs::permissions(path, fs::perms::owner_all);
}

std::string packaged_entry() {
  return read_file(fs::path(test_support::required_setting("CORVANTIS_SOURCE_DIR")) / "packaging" /
                   "corvantis-desktop.desktop");
}

TEST(XdgAutostart, EntryIsThePackagedDesktopEntryStartedWithoutAUrl) {
  EXPECT_EQ(std::string(kDesktopEntry), packaged_entry());
  const std::string entry = autostart_entry(kDesktopEntry, "/usr/bin/corvantis-desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/usr/bin/corvantis-desktop\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=/usr/bin/corvantis-desktop\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("TryExec=corvantis-desktop"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Corvantis\n"), std::string::npos);
  EXPECT_NE(entry.find("\nStartupWMClass=corvantis-desktop\n"), std::string::npos);
  EXPECT_EQ(entry.find("MimeType="), std::string::npos);
  EXPECT_EQ(entry.find('%'), std::string::npos);
}

// The desktop reads the entry through GLib's parser (as GNOME and most session managers do): the
// program it starts is this program, however odd the folder it was installed in. (GLib checks
// that the program exists before it expands "%%", so a folder with "%" in its name is left to
// the next test.)
TEST(XdgAutostart, DesktopStartsThisProgramFromAnyFolder) {
  TempFolder home;
  for (const char* folder : {"plain", "Mis programas", "a \"b\" $HOME `x` \\y ;&|<>*?#()'"}) {
    const fs::path program = home.path / folder / "corvantis-desktop";
    write_recorder(program);
    const fs::path file = home.path / (std::string(folder).substr(0, 5) + ".desktop");
    std::ofstream(file) << autostart_entry(kDesktopEntry, program);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << folder;  // a TryExec that names nothing would hide it
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(info);
    const fs::path ran = program.string() + ".ran";
    for (int i = 0; i < 100 && !fs::exists(ran); ++i) ::usleep(20'000);
    EXPECT_EQ(read_file(ran), "0\n") << folder;  // started, with no URL

    XdgAutostart autostart({home.path / "config", {}}, autostart_entry(kDesktopEntry, program),
                           program);
    ASSERT_FALSE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.enabled(), (std::variant<bool, std::string>(true))) << folder;
  }
}

// "On" only when the entry starts this program: an entry left by another copy of the program, by
// an older version that relied on PATH, or naming a program that is gone starts nothing of ours.
TEST(XdgAutostart, OnOnlyWhenTheEntryStartsThisProgram) {
  TempFolder home;
  const fs::path program = home.path / "opt" / "corvantis-desktop";
  const fs::path other = home.path / "old" / "corvantis-desktop";
  write_recorder(program);
  write_recorder(other);
  fs::create_directories(home.path / "bin");
  fs::create_symlink(program, home.path / "bin" / "corvantis-desktop");
  XdgAutostart autostart({home.path / "config", {}}, autostart_entry(kDesktopEntry, program),
                         program);
  const fs::path file = home.path / "config" / "autostart" / "corvantis-desktop.desktop";
  fs::create_directories(file.parent_path());

  const char* saved_path = std::getenv("PATH");
  const std::string path_before = saved_path ? saved_path : "";
  const std::string with_bin = (home.path / "bin").string() + ":/usr/bin:/bin";
  const struct {
    std::string entry;
    const char* path;
    bool on;
  } cases[] = {
      {"Exec=\"" + program.string() + "\"", "/usr/bin:/bin", true},
      {"Exec=" + program.string(), "/usr/bin:/bin", true},
      {"Exec=\"" + (home.path / "bin" / "corvantis-desktop").string() + "\"", "/bin", true},
      {"Exec=\"" + other.string() + "\"", with_bin.c_str(), false},
      {"Exec=corvantis-desktop", with_bin.c_str(), true},
      {"Exec=corvantis-desktop", "/usr/bin:/bin", false},
      {"Exec=\"" + program.string() + "\"\nTryExec=" + (home.path / "gone").string(),
       "/usr/bin:/bin", false},
      {"Exec=\"" + program.string() + "\"\nTryExec=" + program.string(), "/usr/bin:/bin", true},
      {"Exec=\"" + (home.path / "gone").string() + "\"", "/usr/bin:/bin", false},
      {"Name=Corvantis", "/usr/bin:/bin", false},
      {"Exec=\"" + program.string() + "\"\n[Desktop Action x]\nExec=/bin/true", "/bin", true},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path, 1);
    std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << c.entry << "\n";
    EXPECT_EQ(autostart.enabled(), (std::variant<bool, std::string>(c.on))) << c.entry;
  }
  ::setenv("PATH", path_before.c_str(), 1);

  // What this program writes reads back as this program, whatever its folder holds.
  const fs::path odd = home.path / "100% \\ \"x\" $y" / "corvantis-desktop";
  write_recorder(odd);
  XdgAutostart odd_autostart({home.path / "config", {}}, autostart_entry(kDesktopEntry, odd), odd);
  ASSERT_FALSE(odd_autostart.set_enabled(true));
  EXPECT_EQ(odd_autostart.enabled(), (std::variant<bool, std::string>(true)));
  EXPECT_EQ(autostart.enabled(), (std::variant<bool, std::string>(false)));
}

TEST(XdgAutostart, CommandsWriteReadAndRemoveTheEntry) {
  TempFolder home;
  const fs::path program = home.path / "bin" / "corvantis-desktop";
  write_recorder(program);
  XdgAutostart autostart({home.path / "config", {}}, autostart_entry(kDesktopEntry, program),
                         program);
  const fs::path file = home.path / "config" / "autostart" / "corvantis-desktop.desktop";

  auto get = [&] { return run_autostart_command(&autostart, "get_autostart", json::object()); };
  auto set = [&](json args) { return run_autostart_command(&autostart, "set_autostart", args); };
  EXPECT_EQ(get().value, false);
  ASSERT_TRUE(set({{"enabled", true}}).ok);
  EXPECT_EQ(read_file(file), autostart_entry(kDesktopEntry, program));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(get().value, true);
  // Turned off by the desktop's own settings: not enabled.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(file) << "[Desktop Entry]\nExec=" << program.string() << "\n" << line << "\n";
    EXPECT_EQ(get().value, false) << line;
  }
  ASSERT_TRUE(set({{"enabled", false}}).ok);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(set({{"enabled", false}}).ok);  // already off
  EXPECT_EQ(get().value, false);
}

TEST(XdgAutostart, OwnProgramIsThisTestsExecutable) {
  const fs::path own = own_program_path();
  EXPECT_TRUE(own.is_absolute()) << own;
  EXPECT_EQ(own.filename(), "xdg_autostart_test");
  EXPECT_TRUE(fs::equivalent(own, "/proc/self/exe"));
}

TEST(XdgAutostart, FailuresAreSpanishMessages) {
  TempFolder home;
  // A file where the configuration folder should be: nothing can be created under it.
  std::ofstream(home.path / "config") << "x";
  XdgAutostart blocked({home.path / "config", {}}, "x", "/usr/bin/corvantis-desktop");
  auto on = run_autostart_command(&blocked, "set_autostart", {{"enabled", true}});
  EXPECT_FALSE(on.ok);
  EXPECT_TRUE(on.value.get<std::string>().starts_with("No se pudo activar el inicio automático: "))
      << on.value;

  XdgAutostart nowhere({{}, "no se pudo determinar la carpeta de configuración del usuario"}, "x",
                       "/usr/bin/corvantis-desktop");
  EXPECT_EQ(run_autostart_command(&nowhere, "get_autostart", json::object()).value,
            "No se pudo consultar el inicio automático: no se pudo determinar la carpeta de "
            "configuración del usuario");
  EXPECT_EQ(run_autostart_command(&nowhere, "set_autostart", {{"enabled", false}}).value,
            "No se pudo desactivar el inicio automático: no se pudo determinar la carpeta de "
            "configuración del usuario");

  const struct {
    Autostart* autostart;
    json args;
    const char* text;
  } cases[] = {
      {&nowhere, json::object(),
       "invalid args `enabled` for command `set_autostart`: command set_autostart missing "
       "required key enabled"},
      {&nowhere,
       {{"enabled", "true"}},
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
       "expected a boolean"},
      {nullptr, {{"enabled", true}}, "El inicio automático no está disponible en este equipo."},
  };
  for (const auto& c : cases) {
    auto out = run_autostart_command(c.autostart, "set_autostart", c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.text);
  }
}

TEST(XdgAutostart, ConfigFolderFollowsTheXdgRules) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const std::string home = saved_home ? saved_home : "";
  ::setenv("HOME", "/home/ana", 1);
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(user_config_folder().path, "/srv/config");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // invalid: ignored
  EXPECT_EQ(user_config_folder().path, "/home/ana/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(user_config_folder().error.empty());
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace corvantis::shell
