// The application name every road records: the installed desktop entry's name for the window's
// app id (Wayland) or class (X11), else the app id or class itself. Allowed applications are
// stored by this name, so one program gets one name on X11, XWayland and every Wayland road.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvantis::platform {

// The untranslated `Name` of a desktop entry's [Desktop Entry] group; none when the entry is
// hidden (deleted by the user) or has no name.
struct DesktopEntry {
  std::string name;
  std::string startup_wm_class;
};
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

class DesktopNames {
 public:
  // Folders searched in order of precedence (the first one holding an id wins).
  explicit DesktopNames(std::vector<std::filesystem::path> application_folders);
  // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications.
  static std::vector<std::filesystem::path> default_folders();

  // `id` is an app id or window class. Matched case-insensitively against the entries' file ids
  // (the file name without ".desktop", sub-folders joined by '-'), then their StartupWMClass.
  std::string name_for(std::string_view id);

 private:
  void refresh_if_stale();
  void scan();

  std::vector<std::filesystem::path> folders_;
  std::unordered_map<std::string, std::string> by_id_;
  std::unordered_map<std::string, std::string> by_wm_class_;
  // The folders' modification times at the last scan; a scan happens again when one changed,
  // checked at most once a minute.
  std::vector<std::filesystem::file_time_type> stamps_;
  std::optional<std::chrono::steady_clock::time_point> checked_at_;
};

}  // namespace corvantis::platform
