// The Run value under a real (Wine) registry: the installer's key and value names, the quoted
// program path as data, and the commands' Spanish failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>

#include "lib/windows/run_key_autostart.h"

namespace corvantis::shell {
namespace {

using nlohmann::json;

std::optional<std::wstring> run_value(const wchar_t* key_path, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, key_path, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

TEST(RunKeyAutostart, WritesReadsAndRemovesTheInstallersRunValue) {
  RunKeyAutostart autostart(L"\"C:\\Programas\\Corvantis\\corvantis-desktop.exe\"");
  auto get = [&] { return run_autostart_command(&autostart, "get_autostart", json::object()); };
  ASSERT_TRUE(run_autostart_command(&autostart, "set_autostart", {{"enabled", false}}).ok);
  EXPECT_EQ(get().value, false);

  ASSERT_TRUE(run_autostart_command(&autostart, "set_autostart", {{"enabled", true}}).ok);
  EXPECT_EQ(run_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Corvantis"),
            L"\"C:\\Programas\\Corvantis\\corvantis-desktop.exe\"");
  EXPECT_EQ(get().value, true);

  ASSERT_TRUE(run_autostart_command(&autostart, "set_autostart", {{"enabled", false}}).ok);
  EXPECT_FALSE(run_value(kRunKey, kRunValue));
  EXPECT_EQ(get().value, false);
}

void set_run_value(DWORD type, const std::wstring& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kRunValue, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// "On" only when the value starts this program: one left by another copy of the program or
// naming something else starts nothing of ours.
TEST(RunKeyAutostart, OnOnlyWhenTheValueStartsThisProgram) {
  RunKeyAutostart autostart(L"\"C:\\Programas\\Corvantis\\corvantis-desktop.exe\"");
  SetEnvironmentVariableW(L"CORVANTIS_TEST_DIR", L"C:\\Programas");
  const struct {
    DWORD type;
    const wchar_t* data;
    bool on;
  } cases[] = {
      {REG_SZ, L"\"C:\\Programas\\Corvantis\\corvantis-desktop.exe\"", true},
      {REG_SZ, L"c:\\programas\\corvantis\\CORVANTIS-DESKTOP.EXE", true},
      {REG_SZ, L"\"C:\\Programas\\Corvantis\\.\\corvantis-desktop.exe\" --oculto", true},
      {REG_EXPAND_SZ, L"\"%CORVANTIS_TEST_DIR%\\Corvantis\\corvantis-desktop.exe\"", true},
      {REG_SZ, L"\"C:\\Antiguo\\Corvantis\\corvantis-desktop.exe\"", false},
      {REG_SZ, L"C:\\Programas\\Corvantis\\corvantis-desktop.exe.bak", false},
      {REG_SZ, L"\"C:\\Windows\\notepad.exe\" C:\\Programas\\Corvantis\\corvantis-desktop.exe",
       false},
      {REG_SZ, L"", false},
      {REG_SZ, L"\"", false},
      {REG_MULTI_SZ, L"C:\\Programas\\Corvantis\\corvantis-desktop.exe", false},
  };
  for (const auto& c : cases) {
    set_run_value(c.type, c.data);
    EXPECT_EQ(run_autostart_command(&autostart, "get_autostart", json::object()).value, c.on)
        << std::string(c.data, c.data + wcslen(c.data));
  }
  ASSERT_TRUE(run_autostart_command(&autostart, "set_autostart", {{"enabled", false}}).ok);
}

TEST(RunKeyAutostart, OwnCommandIsThisProgramQuoted) {
  const std::wstring command = own_program_command();
  ASSERT_GE(command.size(), 2u);
  EXPECT_EQ(command.front(), L'"');
  EXPECT_EQ(command.back(), L'"');
  EXPECT_NE(command.find(L"corvantis_run_key_autostart_test.exe"), std::wstring::npos);
}

TEST(RunKeyAutostart, RegistryFailuresGiveSpanishMessages) {
  // No such root key: every registry call fails with a system error.
  RunKeyAutostart broken(L"x", reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x7e57)));
  const struct {
    const char* command;
    json args;
    const char* prefix;
  } cases[] = {
      {"set_autostart", {{"enabled", true}}, "No se pudo activar el inicio automático: "},
      {"set_autostart", {{"enabled", false}}, "No se pudo desactivar el inicio automático: "},
      {"get_autostart", json::object(), "No se pudo consultar el inicio automático: "},
  };
  for (const auto& c : cases) {
    auto out = run_autostart_command(&broken, c.command, c.args);
    ASSERT_FALSE(out.ok) << c.command;
    const std::string text = out.value.get<std::string>();
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvantis::shell
