#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/linux/xdg_autostart.h"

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

std::string packaged_entry() {
  return read_file(fs::path(CORVANTIS_SOURCE_DIR) / "packaging" / "corvantis-desktop.desktop");
}

TEST(XdgAutostart, EntryIsThePackagedDesktopEntryStartedWithoutAUrl) {
  EXPECT_EQ(std::string(kDesktopEntry), packaged_entry());
  const std::string entry = autostart_entry(kDesktopEntry);
  EXPECT_NE(entry.find("[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=corvantis-desktop\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Corvantis\n"), std::string::npos);
  EXPECT_NE(entry.find("\nStartupWMClass=corvantis-desktop\n"), std::string::npos);
  EXPECT_EQ(entry.find("MimeType="), std::string::npos);
  EXPECT_EQ(entry.find('%'), std::string::npos);
}

TEST(XdgAutostart, CommandsWriteReadAndRemoveTheEntry) {
  TempFolder home;
  XdgAutostart autostart({home.path / "config", {}}, autostart_entry(kDesktopEntry));
  const fs::path file = home.path / "config" / "autostart" / "corvantis-desktop.desktop";

  auto get = [&] { return run_autostart_command(&autostart, "get_autostart", json::object()); };
  auto set = [&](json args) { return run_autostart_command(&autostart, "set_autostart", args); };
  EXPECT_EQ(get().value, false);
  ASSERT_TRUE(set({{"enabled", true}}).ok);
  EXPECT_EQ(read_file(file), autostart_entry(kDesktopEntry));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(get().value, true);
  // Turned off by the desktop's own settings: not enabled.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(file) << "[Desktop Entry]\nExec=corvantis-desktop\n" << line << "\n";
    EXPECT_EQ(get().value, false) << line;
  }
  ASSERT_TRUE(set({{"enabled", false}}).ok);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(set({{"enabled", false}}).ok);  // already off
  EXPECT_EQ(get().value, false);
}

TEST(XdgAutostart, FailuresAreSpanishMessages) {
  TempFolder home;
  // A file where the configuration folder should be: nothing can be created under it.
  std::ofstream(home.path / "config") << "x";
  XdgAutostart blocked({home.path / "config", {}}, "x");
  auto on = run_autostart_command(&blocked, "set_autostart", {{"enabled", true}});
  EXPECT_FALSE(on.ok);
  EXPECT_TRUE(on.value.get<std::string>().starts_with("No se pudo activar el inicio automático: "))
      << on.value;

  XdgAutostart nowhere({{}, "no se pudo determinar la carpeta de configuración del usuario"}, "x");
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
