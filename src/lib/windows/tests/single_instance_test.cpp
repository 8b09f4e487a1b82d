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
#include <thread>
#include <vector>

#include "lib/windows/wide_text.h"

namespace corvantis::shell {
namespace {

constexpr int kForwarded = 0;
constexpr int kBecameFirst = 3;
constexpr int kRefused = 4;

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
  ASSERT_EQ(first.forward_or_listen(folder, {}), SingleInstance::Role::first);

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
  ASSERT_EQ(first.forward_or_listen(folder, {}), SingleInstance::Role::first);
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
  ASSERT_EQ(first.forward_or_listen(folder, {}), SingleInstance::Role::first);
  EXPECT_EQ(second_start(unique_folder(L"other"), {L"corvantis-desktop://auth-callback"}),
            kBecameFirst);
}

// Collects what the running program hears from later starts.
struct Heard {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> args;
  SingleInstance::Receiver receiver() {
    return [this](const std::vector<std::string>& a) {
      std::lock_guard lock(mutex);
      args.push_back(a);
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return args.size() >= count; });
  }
};

TEST(SingleInstance, ALinkHandedOverWhileTheProgramStillSetsUpIsKept) {
  std::wstring folder = unique_folder(L"setting-up");
  static SingleInstance first;
  ASSERT_EQ(first.forward_or_listen(folder, {}), SingleInstance::Role::first);
  // The second start writes and ends before the program has a window to hand the link to.
  const std::string link = "corvantis-desktop://auth-callback?code=early";
  ASSERT_EQ(second_start(folder, {to_wide(link)}), kForwarded);
  Sleep(300);
  static Heard heard;
  ASSERT_TRUE(first.serve(heard.receiver()));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.args[0], std::vector<std::string>{link});
}

TEST(SingleInstance, AStartThatWroteAndClosedBeforeTheWaitIsRead) {
  // ConnectNamedPipe then reports ERROR_NO_DATA, yet the bytes are in the pipe.
  const std::wstring name =
      L"\\\\.\\pipe\\corvantis-test-nodata-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const std::string message = R"(["corvantis-desktop://auth-callback?code=raced"])";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
  CloseHandle(client);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(accept_instance_message(server, event), message);
  CloseHandle(event);
  CloseHandle(server);
}

TEST(SingleInstance, APeerSendingByteByByteIsDroppedAndTheNextStartGetsThrough) {
  std::wstring folder = unique_folder(L"trickle");
  static SingleInstance first;
  ASSERT_EQ(first.forward_or_listen(folder, {}), SingleInstance::Role::first);
  static Heard heard;
  ASSERT_TRUE(first.serve(heard.receiver()));

  HANDLE slow = CreateFileW(instance_pipe_name(current_user_sid(), folder).c_str(), GENERIC_WRITE,
                            0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(slow, INVALID_HANDLE_VALUE);
  std::thread trickle([slow] {
    // One byte every 200 ms for up to 30 s, until the program drops it.
    for (int i = 0; i < 150; ++i) {
      DWORD n = 0;
      if (!WriteFile(slow, "[", 1, &n, nullptr)) return;
      Sleep(200);
    }
  });
  const std::string link = "corvantis-desktop://auth-callback?code=after-trickle";
  EXPECT_EQ(second_start(folder, {to_wide(link)}), kForwarded);
  trickle.join();
  CloseHandle(slow);
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.args, std::vector<std::vector<std::string>>{{link}});
}

TEST(SingleInstance, ARefusedHandOverNeverBecomesASecondProgram) {
  std::wstring folder = unique_folder(L"refused");
  // A program that never takes a message: its only pipe instance stays busy with a peer.
  HANDLE stuck = CreateNamedPipeW(instance_pipe_name(current_user_sid(), folder).c_str(),
                                  PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
  ASSERT_NE(stuck, INVALID_HANDLE_VALUE);
  HANDLE peer = CreateFileW(instance_pipe_name(current_user_sid(), folder).c_str(), GENERIC_WRITE,
                            0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(peer, INVALID_HANDLE_VALUE);
  ULONGLONG started = GetTickCount64();
  EXPECT_EQ(second_start(folder, {L"corvantis-desktop://auth-callback?code=x"}), kRefused);
  EXPECT_LT(GetTickCount64() - started, 30000u) << "gives up within a bounded time";
  CloseHandle(peer);
  CloseHandle(stuck);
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
    static corvantis::shell::SingleInstance instance;
    switch (instance.forward_or_listen(wargv[2], args)) {
      case corvantis::shell::SingleInstance::Role::forwarded:
        return corvantis::shell::kForwarded;
      case corvantis::shell::SingleInstance::Role::first:
        return corvantis::shell::kBecameFirst;
      case corvantis::shell::SingleInstance::Role::refused:
        return corvantis::shell::kRefused;
    }
    return 99;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
