#include "lib/linux/xdg_autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/linux/durable_file.h"

namespace corvantis::shell {

namespace {

constexpr const char* kNoFolder = "no se pudo determinar la carpeta de configuración del usuario";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

// A value of type string escapes these (freedesktop.org desktop entries, "Possible value types").
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string unescape_string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    switch (const char c = text[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

// One argument of an Exec key, quoted: inside double quotes `"`, `` ` ``, `$` and `\` take a
// backslash, a literal `%` is `%%`, and the string escapes apply on top ("The Exec key").
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return escape_string_value(quoted);
}

// The program an Exec value starts: its first argument, unquoted.
std::string exec_program(std::string_view value) {
  const std::string exec = unescape_string_value(value);
  std::size_t i = exec.find_first_not_of(" \t");
  std::string program;
  if (i == std::string::npos) return program;
  if (exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program.push_back(exec[i]);
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) program.push_back(exec[i]);
  }
  std::string out;
  for (std::size_t k = 0; k < program.size(); ++k) {
    out.push_back(program[k]);
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  return out;
}

// "corvantis-desktop %u" → the rest of the command after its program, without field codes: they
// stand for what a launcher hands over, and a session start hands over nothing.
std::string arguments_without_field_codes(std::string_view exec_value) {
  std::string out;
  std::istringstream words{std::string(exec_value)};
  std::string word;
  bool program = true;
  while (words >> word) {
    if (std::exchange(program, false)) continue;
    if (word.size() == 2 && word[0] == '%') continue;
    out.push_back(' ');
    out += word;
  }
  return out;
}

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// A program named without a folder is looked up in PATH, as the desktop does for Exec and
// TryExec.
std::filesystem::path resolve_program(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return {};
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

std::filesystem::path own_program_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || path.empty() || path.front() != '/') return {};
  // A program replaced on disk while it runs (a package upgrade) reads as "… (deleted)"; the
  // path then names the new copy of the program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted) && !std::filesystem::exists(path))
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::string autostart_entry(std::string_view desktop_entry, const std::filesystem::path& program) {
  std::string out;
  bool in_main_group = false;
  std::size_t start = 0;
  while (start < desktop_entry.size()) {
    std::size_t end = desktop_entry.find('\n', start);
    if (end == std::string_view::npos) end = desktop_entry.size();
    const std::string_view line = trim_line(desktop_entry.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("[")) in_main_group = line == "[Desktop Entry]";
    if (in_main_group && (line.starts_with("MimeType=") || line.starts_with("X-GNOME-Autostart") ||
                          line.starts_with("TryExec=")))
      continue;
    if (in_main_group && line.starts_with("Exec=")) {
      out += "Exec=" + quote_exec_argument(program.string()) +
             arguments_without_field_codes(line.substr(5));
      out += "\nTryExec=" + escape_string_value(program.string());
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
  // On only when the desktop would start this program from the entry: not told to skip it, its
  // TryExec (when given) present, and its command naming this program.
  std::istringstream lines(read.data);
  std::string line;
  bool in_main_group = false;
  std::optional<std::filesystem::path> started;
  while (std::getline(lines, line)) {
    const std::string_view text = trim_line(line);
    if (text.starts_with("[")) in_main_group = text == "[Desktop Entry]";
    if (!in_main_group) continue;
    if (text == "Hidden=true" || text == "X-GNOME-Autostart-enabled=false") return false;
    if (text.starts_with("TryExec=") &&
        !is_executable_file(resolve_program(unescape_string_value(text.substr(8)))))
      return false;
    if (text.starts_with("Exec=")) started = resolve_program(exec_program(text.substr(5)));
  }
  if (!started || started->empty() || program_.empty()) return false;
  std::error_code ec;
  return std::filesystem::equivalent(*started, program_, ec);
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
