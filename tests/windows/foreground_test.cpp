// The foreground query and idle measure against a real window on a real desktop (Wine on Xvfb
// here). The program carries a version resource whose FileDescription is the expected name.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/foreground.h"
#include "platform/windows/idle.h"

using namespace corvantis::platform;

namespace {

constexpr const char* kDescription = "Expediente de prueba";

void pump_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class ForegroundWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CorvantisForegroundTest";
    RegisterClassW(&wc);
  }

  void SetUp() override {
    window_ =
        CreateWindowExW(0, L"CorvantisForegroundTest", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                        40, 480, 320, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    bring_to_front();
  }

  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    pump_messages();
  }

  void bring_to_front() {
    for (int i = 0; i < 100 && GetForegroundWindow() != window_; ++i) {
      SetForegroundWindow(window_);
      pump_messages();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(GetForegroundWindow(), window_) << "the test window never came to the front";
  }

  std::optional<corvantis::activity::ForegroundWindow> query_with_title(const std::wstring& title) {
    SetWindowTextW(window_, title.c_str());
    pump_messages();
    return query_foreground_window();
  }

  HWND window_ = nullptr;
};

TEST_F(ForegroundWindowTest, ReportsTitleAndVersionDescription) {
  const auto sample = query_with_title(L"Contrato N\u00fa\u00f1ez \u2014 revisi\u00f3n.docx");
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->title,
            "Contrato N\xc3\xba\xc3\xb1"
            "ez \xe2\x80\x94 revisi\xc3\xb3n.docx");
  EXPECT_EQ(sample->app_name, kDescription);

  // A retitled window is seen with its new title at the next query.
  const auto retitled = query_with_title(L"Demanda.pdf");
  ASSERT_TRUE(retitled.has_value());
  EXPECT_EQ(retitled->title, "Demanda.pdf");
}

TEST_F(ForegroundWindowTest, TitleIsCutAt254UnitsAndBrokenSurrogatesBecomeReplacement) {
  const auto long_title = query_with_title(std::wstring(300, L'a'));
  ASSERT_TRUE(long_title.has_value());
  EXPECT_EQ(long_title->title, std::string(254, 'a'));

  // 253 units then an emoji: the cut falls between its two halves.
  std::wstring split(253, L'b');
  split += L"\U0001F600";
  const auto cut = query_with_title(split);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->title, std::string(253, 'b') + "\xef\xbf\xbd");

  const auto lone = query_with_title(std::wstring{L'x', wchar_t(0xDC00), L'y'});
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(lone->title, "x\xef\xbf\xbdy");
}

TEST_F(ForegroundWindowTest, EmptyTitleIsStillAWindow) {
  const auto sample = query_with_title(L"");
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->title, "");
  EXPECT_EQ(sample->app_name, kDescription);
}

// Another process's window: its image is read through OpenProcess and, having no version
// resource, it is named after its executable file.
TEST(OtherProcessWindow, NamedAfterItsExecutableWithoutVersionResource) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::filesystem::path holder = std::filesystem::path(std::wstring(self, n)).parent_path() /
                                       "corvantis_windows_window_holder.exe";
  const std::wstring title = L"Escrito de contestaci\u00f3n";
  std::wstring command = L"\"" + holder.wstring() + L"\" \"" + title + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(holder.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << "cannot start " << holder.string();

  HWND front = nullptr;
  // Wine on a loaded machine can take many seconds to start the other process's window.
  for (int i = 0; i < 1200; ++i) {
    front = GetForegroundWindow();
    DWORD owner = 0;
    if (front != nullptr && GetWindowThreadProcessId(front, &owner) != 0 &&
        owner == process.dwProcessId) {
      break;
    }
    front = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::optional<corvantis::activity::ForegroundWindow> sample;
  if (front != nullptr) sample = query_foreground_window();

  if (front != nullptr) PostMessageW(front, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, 10'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  ASSERT_NE(front, nullptr) << "the other process's window never came to the front";
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->app_name, "corvantis_windows_window_holder");
  EXPECT_EQ(sample->title, "Escrito de contestaci\xc3\xb3n");
}

TEST(IdleMeasure, GrowsWithoutInputAndRestartsOnInput) {
  const auto first = query_idle_seconds();
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto later = query_idle_seconds();
  ASSERT_TRUE(later.has_value());
  EXPECT_GE(*later - *first, 1.0);

  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = 5;
  input.mi.dy = 5;
  input.mi.dwFlags = MOUSEEVENTF_MOVE;
  ASSERT_EQ(SendInput(1, &input, sizeof(input)), 1u);
  pump_messages();
  const auto after_input = query_idle_seconds();
  ASSERT_TRUE(after_input.has_value());
  EXPECT_LT(*after_input, 1.0);
}

}  // namespace
