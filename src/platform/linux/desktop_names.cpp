#include "platform/linux/desktop_names.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvantis::platform {

namespace {

constexpr auto kRecheckPeriod = std::chrono::seconds(60);
// Entries larger than this are not application launchers; they are skipped unread.
constexpr std::uintmax_t kEntryByteLimit = 256 * 1024;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::filesystem::file_time_type> folder_stamps(
    const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::file_time_type> out;
  for (const auto& folder : folders) {
    std::error_code ec;
    out.push_back(std::filesystem::last_write_time(folder, ec));
  }
  return out;
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_main_group = false;
  bool hidden = false;
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "Name")
      entry.name = value;
    else if (key == "StartupWMClass")
      entry.startup_wm_class = value;
    else if (key == "Hidden")
      hidden = value == "true";
  }
  if (hidden || entry.name.empty()) return std::nullopt;
  return entry;
}

DesktopNames::DesktopNames(std::vector<std::filesystem::path> application_folders)
    : folders_(std::move(application_folders)) {}

std::vector<std::filesystem::path> DesktopNames::default_folders() {
  std::vector<std::filesystem::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && *data_home == '/')
    out.emplace_back(std::filesystem::path(data_home) / "applications");
  else if (home && *home == '/')
    out.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/')
      out.emplace_back(std::filesystem::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

void DesktopNames::scan() {
  by_id_.clear();
  by_wm_class_.clear();
  for (const auto& folder : folders_) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      if (it->file_size(ec) > kEntryByteLimit || ec) continue;
      std::string id = lower_ascii(path.lexically_relative(folder).replace_extension().string());
      for (char& c : id)
        if (c == '/') c = '-';
      // An id found in an earlier folder hides the later ones, even when it is hidden itself.
      if (by_id_.count(id)) continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      auto entry = parse_desktop_entry(text.str());
      by_id_[id] = entry ? entry->name : std::string();
      if (entry && !entry->startup_wm_class.empty())
        by_wm_class_.emplace(lower_ascii(entry->startup_wm_class), entry->name);
    }
  }
}

void DesktopNames::refresh_if_stale() {
  auto now = std::chrono::steady_clock::now();
  if (checked_at_ && now - *checked_at_ < kRecheckPeriod) return;
  checked_at_ = now;
  auto stamps = folder_stamps(folders_);
  if (stamps == stamps_ && !by_id_.empty()) return;
  stamps_ = std::move(stamps);
  scan();
}

std::string DesktopNames::name_for(std::string_view id) {
  if (id.empty()) return {};
  refresh_if_stale();
  std::string key = lower_ascii(id);
  if (auto it = by_id_.find(key); it != by_id_.end() && !it->second.empty()) return it->second;
  if (auto it = by_wm_class_.find(key); it != by_wm_class_.end()) return it->second;
  return std::string(id);
}

}  // namespace corvantis::platform
