#include "lib/windows/run_key_autostart.h"

#include <vector>

#include "platform/windows/durable_file.h"

namespace corvantis::shell {

namespace {

std::string cause(LSTATUS status) {
  return platform::os_error_text(static_cast<std::uint32_t>(status));
}

// `path` as a full path with long names (when the file exists), so that "C:\PROGRA~1\…",
// "c:\x\.\y.exe" and "C:\X\Y.EXE" compare as the file they name.
std::wstring canonical_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  n = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (n == 0) return full;  // no such file: the full path is all there is
  std::wstring long_name(n, L'\0');
  n = GetLongPathNameW(full.c_str(), long_name.data(), n);
  if (n == 0 || n >= long_name.size()) return full;
  long_name.resize(n);
  return long_name;
}

std::wstring expand_environment(const std::wstring& text) {
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  if (ExpandEnvironmentStringsW(text.c_str(), out.data(), n) != n) return text;
  out.resize(n - 1);
  return out;
}

}  // namespace

std::variant<bool, std::string> RunKeyAutostart::enabled() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root_, key_.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return cause(status);
  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key, value_.c_str(), nullptr, &type, nullptr, &size);
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, value_.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &size);
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return cause(status);
  // Anything but a command line starts nothing.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::wstring command(data.data());
  if (type == REG_EXPAND_SZ) command = expand_environment(command);
  const std::wstring started = command_program(command);
  return !started.empty() && same_program(started, command_program(command_));
}

std::optional<std::string> RunKeyAutostart::set_enabled(bool enabled) {
  HKEY key = nullptr;
  if (!enabled) {
    LSTATUS status = RegOpenKeyExW(root_, key_.c_str(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return cause(status);
    status = RegDeleteValueW(key, value_.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return cause(status);
    return std::nullopt;
  }
  LSTATUS status = RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return cause(status);
  const auto bytes = static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, value_.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(command_.c_str()), bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return cause(status);
  return std::nullopt;
}

std::wstring command_program(std::wstring_view command) {
  const std::size_t begin = command.find_first_not_of(L" \t");
  if (begin == std::wstring_view::npos) return {};
  if (command[begin] == L'"') {
    const std::size_t end = command.find(L'"', begin + 1);
    if (end == std::wstring_view::npos) return {};
    return std::wstring(command.substr(begin + 1, end - begin - 1));
  }
  const std::size_t end = command.find_first_of(L" \t", begin);
  return std::wstring(command.substr(begin, end == std::wstring_view::npos ? end : end - begin));
}

bool same_program(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty()) return false;
  const std::wstring x = canonical_path(a);
  const std::wstring y = canonical_path(b);
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

std::wstring own_program_command() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return L"\"" + std::wstring(path.data(), n) + L"\"";
    path.resize(path.size() * 2);
  }
}

}  // namespace corvantis::shell
