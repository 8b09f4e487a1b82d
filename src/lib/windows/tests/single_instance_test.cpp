// The single-instance channel between two real processes: this test program starts itself again
// as the "second start" (see main below).
#include "lib/windows/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lib/windows/wide_text.h"

namespace corvantis::shell {
namespace {

constexpr int kForwarded = 0;
constexpr int kBecameFirst = 3;

// Runs this program as a second start for `folder` with `args`; its exit code.
int second_start(const std::wstring& folder, const std::vector<std::wstring>& args) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --second-start \"" + folder + L"\"";
  for (const auto& a : args) command += L" \"" + a + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::wstring unique_folder(const wchar_t* name) {
  return L"C:\\corvantis-test\\" + std::wstring(name) + L"-" +
         std::to_wstring(GetCurrentProcessId());
}

TEST(SingleInstance, SecondStartHandsItsLinkToTheFirstAndEnds) {
  std::wstring folder = unique_folder(L"handover");
  static SingleInstance first;
  ASSERT_FALSE(first.forward_or_listen(folder, {}));

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  ASSERT_TRUE(first.serve([&](const std::vector<std::string>& args) {
    std::lock_guard lock(mutex);
    received.push_back(args);
    arrived.notify_all();
  }));

  const std::string link = "corvantis-desktop://auth-callback?code=abc&sb_flow_id=ñ";
  EXPECT_EQ(second_start(folder, {to_wide(link)}), kForwarded);
  EXPECT_EQ(second_start(folder, {}), kForwarded);

  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      arrived.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], std::vector<std::string>{link});
  EXPECT_EQ(received[1], std::vector<std::string>{});
}

TEST(SingleInstance, ASilentPeerDoesNotKeepLaterStartsOut) {
  std::wstring folder = unique_folder(L"silent");
  static SingleInstance first;
  ASSERT_FALSE(first.forward_or_listen(folder, {}));
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> received;
  ASSERT_TRUE(first.serve([&](const std::vector<std::string>& args) {
    std::lock_guard lock(mutex);
    received = args;
    arrived.notify_all();
  }));

  // Connects and never writes nor closes.
  HANDLE silent = CreateFileW(instance_pipe_name(current_user_sid(), folder).c_str(), GENERIC_WRITE,
                              0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  EXPECT_EQ(second_start(folder, {L"corvantis-desktop://auth-callback?code=later"}), kForwarded);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"corvantis-desktop://auth-callback?code=later"});
  CloseHandle(silent);
}

TEST(SingleInstance, AnotherDataFolderIsAnotherInstance) {
  std::wstring folder = unique_folder(L"first");
  SingleInstance first;
  ASSERT_FALSE(first.forward_or_listen(folder, {}));
  EXPECT_EQ(second_start(unique_folder(L"other"), {L"corvantis-desktop://auth-callback"}),
            kBecameFirst);
}

TEST(SingleInstance, PipeNameIsPerUserAndFolderIgnoringCase) {
  const std::wstring sid = L"S-1-5-21-1-2-3-1001";
  EXPECT_EQ(instance_pipe_name(sid, L"C:\\Users\\Ana\\AppData\\Roaming\\X"),
            instance_pipe_name(sid, L"c:\\users\\ana\\appdata\\roaming\\x"));
  EXPECT_NE(instance_pipe_name(sid, L"C:\\A"), instance_pipe_name(sid, L"C:\\B"));
  EXPECT_NE(instance_pipe_name(sid, L"C:\\A"),
            instance_pipe_name(L"S-1-5-21-1-2-3-1002", L"C:\\A"));
  EXPECT_EQ(instance_pipe_name(sid, L"C:\\A").rfind(L"\\\\.\\pipe\\", 0), 0u);
}

}  // namespace
}  // namespace corvantis::shell

int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargc >= 3 && std::wstring(wargv[1]) == L"--second-start") {
    std::vector<std::string> args;
    for (int i = 3; i < wargc; ++i) args.push_back(corvantis::shell::to_utf8(wargv[i]));
    corvantis::shell::SingleInstance instance;
    return instance.forward_or_listen(wargv[2], args) ? corvantis::shell::kForwarded
                                                      : corvantis::shell::kBecameFirst;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
