// The Linux start-with-the-session switch: an XDG autostart entry (the application's own desktop
// entry, run without a URL) in the user's configuration folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/autostart.h"

namespace corvantis::shell {

inline constexpr const char* kAutostartFileName = "corvantis-desktop.desktop";

struct ConfigFolder {
  std::filesystem::path path;  // set on success
  std::string error;           // set when the folder cannot be determined
};

// $XDG_CONFIG_HOME (when absolute) else $HOME/.config.
ConfigFolder user_config_folder();

// The autostart form of the application's desktop entry: the same entry started as `program`
// (an absolute path, quoted as desktop entries require, and named by TryExec so that a removed
// program leaves an entry the desktop skips), without the field codes of its command (a session
// start hands over no URL) and without its URL handler, marked enabled.
std::string autostart_entry(std::string_view desktop_entry, const std::filesystem::path& program);

// This program's absolute path, or an empty path when the system does not say.
std::filesystem::path own_program_path();

// The application's desktop entry as packaged, compiled in.
extern const char* const kDesktopEntry;

class XdgAutostart final : public Autostart {
 public:
  // `entry`: what set_enabled(true) writes; `program`: this program, which the entry in place
  // must start for enabled() to say so.
  XdgAutostart(ConfigFolder folder, std::string entry, std::filesystem::path program)
      : folder_(std::move(folder)), entry_(std::move(entry)), program_(std::move(program)) {}

  // True when the entry in place is active and its command starts this program.
  std::variant<bool, std::string> enabled() override;
  std::optional<std::string> set_enabled(bool enabled) override;

  std::filesystem::path entry_path() const {
    return folder_.path / "autostart" / kAutostartFileName;
  }

 private:
  ConfigFolder folder_;
  std::string entry_;
  std::filesystem::path program_;
};

}  // namespace corvantis::shell
