#include "lib/windows/run_key_autostart.h"

#include <vector>

#include "platform/windows/durable_file.h"

namespace corvantis::shell {

namespace {

std::string cause(LSTATUS status) {
  return platform::os_error_text(static_cast<std::uint32_t>(status));
}

}  // namespace

std::variant<bool, std::string> RunKeyAutostart::enabled() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root_, key_.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return cause(status);
  status = RegQueryValueExW(key, value_.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return cause(status);
  return true;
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
