// The Windows start-with-the-session switch: the per-user Run value that the installer writes
// (and the uninstaller removes), HKCU\Software\Microsoft\Windows\CurrentVersion\Run\Corvantis,
// holding the program's quoted path.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "lib/autostart.h"

namespace corvantis::shell {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValue = L"Corvantis";

class RunKeyAutostart final : public Autostart {
 public:
  // `command`: the value's data, the program's path in quotes as the installer writes it.
  RunKeyAutostart(std::wstring command, HKEY root = HKEY_CURRENT_USER, std::wstring key = kRunKey,
                  std::wstring value = kRunValue)
      : command_(std::move(command)), root_(root), key_(std::move(key)), value_(std::move(value)) {}

  // True when the value is there and its command starts the program that `command` names (the
  // same file, however the path is spelled); a value naming another copy of the program or
  // something else starts nothing of ours.
  std::variant<bool, std::string> enabled() override;
  std::optional<std::string> set_enabled(bool enabled) override;

 private:
  std::wstring command_;
  HKEY root_;
  std::wstring key_;
  std::wstring value_;
};

// "\"C:\\…\\corvantis-desktop.exe\"": this program's own path, quoted.
std::wstring own_program_command();

// The program a Run value's command line starts: the quoted first argument, else the text up to
// the first space; empty when there is none.
std::wstring command_program(std::wstring_view command);

// Whether two paths name the same program: compared as full paths, long names, ignoring case.
bool same_program(const std::wstring& a, const std::wstring& b);

}  // namespace corvantis::shell
