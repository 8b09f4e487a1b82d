// `save_text_file` on Windows: the real common item dialog object, prepared as the program
// prepares it, with a stand-in for the user in place of its modal Show, and the store's durable
// file layer writing the file.
#include <windows.h>
// windows.h first: these need its types.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/save_text_file.h"
#include "lib/windows/save_dialog.h"
#include "lib/windows/wide_text.h"
#include "platform/windows/durable_file.h"

namespace corvantis::shell {
namespace {

namespace fs = std::filesystem;

class QueueHost final : public WebViewHost {
 public:
  std::deque<std::function<void()>> posted;
  void evaluate_script(const std::string&) override {}
  void post_to_ui(std::function<void()> task) override { posted.push_back(std::move(task)); }
  std::optional<std::string> open_external(const std::string&) override { return std::nullopt; }
  void present_window() override {}
  void run_posted() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }
};

struct Seen {
  std::wstring file_name;
  FILEOPENDIALOGOPTIONS options = 0;
};

// The user: notes what the dialog proposes, then picks `answer` (a path), or cancels when empty.
WindowsSaveDialog::Show user(Seen& seen, const fs::path& answer) {
  return [&seen, answer](IFileSaveDialog* dialog, HWND, IShellItem** chosen) -> HRESULT {
    PWSTR name = nullptr;
    if (SUCCEEDED(dialog->GetFileName(&name)) && name) seen.file_name = name;
    CoTaskMemFree(name);
    dialog->GetOptions(&seen.options);
    if (answer.empty()) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    return SHCreateItemFromParsingName(answer.wstring().c_str(), nullptr, IID_IShellItem,
                                       reinterpret_cast<void**>(chosen));
  };
}

class SaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    folder_ =
        fs::temp_directory_path() / ("corvantis-save-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    CoUninitialize();
  }

  // One call of the command with `show` as the user; the outcomes so far.
  std::vector<activity::CommandOutcome>& save(WindowsSaveDialog::Show show, const std::string& name,
                                              const std::string& text) {
    WindowsSaveDialog dialog([] { return HWND(nullptr); }, host_, std::move(show));
    TextFileSaver saver(dialog, files_);
    const std::size_t before = outcomes_.size();
    saver.run({{"suggestedName", name}, {"text", text}},
              [this](const activity::CommandOutcome& o) { outcomes_.push_back(o); });
    // The dialog waits for the UI thread: the call that asked for it has returned first.
    EXPECT_EQ(outcomes_.size(), before);
    EXPECT_EQ(host_.posted.size(), 1u);
    host_.run_posted();
    return outcomes_;
  }

  fs::path folder_;
  QueueHost host_;
  platform::WindowsDurableFile files_;
  std::vector<activity::CommandOutcome> outcomes_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SaveDialogTest, ChosenCancelledAndAFailingWrite) {
  const std::string name = "Factura Núñez.txt";
  const fs::path target = folder_ / to_wide(name);
  { std::ofstream(target) << "anterior"; }
  Seen seen;
  auto& outcomes = save(user(seen, target), name, "LEDES1998B[]\r\n");
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].ok) << outcomes[0].value;
  EXPECT_EQ(to_wide(outcomes[0].value.get<std::string>()), target.wstring());
  EXPECT_EQ(read(target), "LEDES1998B[]\r\n");
  EXPECT_EQ(seen.file_name, to_wide(name));
  EXPECT_TRUE(seen.options & FOS_OVERWRITEPROMPT);
  EXPECT_TRUE(seen.options & FOS_FORCEFILESYSTEM);
  EXPECT_TRUE(seen.options & FOS_NOCHANGEDIR);

  save(user(seen, fs::path()), name, "otro");
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].value, nullptr);
  EXPECT_EQ(read(target), "LEDES1998B[]\r\n");

  // The chosen name is a folder: moving the written temporary file over it fails.
  const fs::path busy = folder_ / "carpeta";
  fs::create_directories(busy / "dentro");
  save(user(seen, busy), "carpeta", "x");
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes[2].ok);
  EXPECT_EQ(outcomes[2].value.get<std::string>().rfind(kSaveWriteError, 0), 0u)
      << outcomes[2].value;
  EXPECT_TRUE(fs::is_directory(busy / "dentro"));
  EXPECT_FALSE(fs::exists(temporary_sibling(busy))) << "the temporary file stays behind";

  // The dialog itself failing.
  save([](IFileSaveDialog*, HWND, IShellItem**) { return E_ACCESSDENIED; }, name, "x");
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[3].value.get<std::string>().rfind(kSaveDialogError, 0), 0u)
      << outcomes[3].value;
}

}  // namespace
}  // namespace corvantis::shell
