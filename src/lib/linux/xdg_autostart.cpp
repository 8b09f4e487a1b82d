#include "lib/linux/xdg_autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/linux/durable_file.h"

namespace corvantis::shell {

namespace {

constexpr const char* kNoFolder = "no se pudo determinar la carpeta de configuración del usuario";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

// "Exec=corvantis-desktop %u" → "Exec=corvantis-desktop": field codes stand for what a launcher
// hands over, and a session start hands over nothing.
std::string without_field_codes(std::string_view exec_line) {
  std::string out;
  std::istringstream words{std::string(exec_line)};
  std::string word;
  while (words >> word) {
    if (word.size() == 2 && word[0] == '%') continue;
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

}  // namespace

ConfigFolder user_config_folder() {
  // The XDG rules say a relative $XDG_CONFIG_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return {std::filesystem::path(xdg), {}};
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return {std::filesystem::path(home) / ".config", {}};
  return {{}, kNoFolder};
}

std::string autostart_entry(std::string_view desktop_entry) {
  std::string out;
  bool in_main_group = false;
  std::size_t start = 0;
  while (start < desktop_entry.size()) {
    std::size_t end = desktop_entry.find('\n', start);
    if (end == std::string_view::npos) end = desktop_entry.size();
    const std::string_view line = trim_line(desktop_entry.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("[")) in_main_group = line == "[Desktop Entry]";
    if (in_main_group && (line.starts_with("MimeType=") || line.starts_with("X-GNOME-Autostart")))
      continue;
    if (in_main_group && line.starts_with("Exec=")) {
      out += without_field_codes(line);
    } else {
      out += line;
    }
    out.push_back('\n');
    if (line == "[Desktop Entry]") out += "X-GNOME-Autostart-enabled=true\n";
  }
  return out;
}

std::variant<bool, std::string> XdgAutostart::enabled() {
  if (!folder_.error.empty()) return folder_.error;
  platform::LinuxDurableFile files;
  auto read = files.read_all(entry_path());
  if (read.status == activity::FileRead::Status::not_found) return false;
  if (read.status == activity::FileRead::Status::error) return read.data;
  // An entry the desktop was told to skip does not start the program.
  std::istringstream lines(read.data);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view text = trim_line(line);
    if (text == "Hidden=true" || text == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::optional<std::string> XdgAutostart::set_enabled(bool enabled) {
  if (!folder_.error.empty()) return folder_.error;
  const std::filesystem::path path = entry_path();
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return platform::os_error_text(ec.value());
    return std::nullopt;
  }
  platform::LinuxDurableFile files;
  if (auto err = files.create_directories(path.parent_path())) return err;
  auto tmp = path;
  tmp += ".tmp";
  auto written = files.write_replace(tmp, path, entry_);
  if (written.status == activity::ReplaceResult::Status::failed) return written.cause;
  return std::nullopt;
}

}  // namespace corvantis::shell
