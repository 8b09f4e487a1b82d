// The Win32 platform layer against the real system calls (run under Wine on Linux).

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/data_folder.h"
#include "platform/windows/durable_file.h"
#include "platform/windows/foreground.h"
#include "platform/windows/idle.h"
#include "platform/windows/system.h"
#include "platform/windows/text.h"

namespace fs = std::filesystem;
using namespace corvantis::platform;
using corvantis::activity::FileRead;
using corvantis::activity::ReplaceResult;

namespace {

TEST(Utf16ToUtf8, ConvertsAndReplacesUnpairedSurrogates) {
  struct Case {
    std::wstring input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {L"", ""},
      {L"Informe.docx - Word", "Informe.docx - Word"},
      {L"Se\u00f1or \u2014 \u20ac", "Se\xc3\xb1or \xe2\x80\x94 \xe2\x82\xac"},
      // A pair: U+1F600.
      {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'},
       "a\xf0\x9f\x98\x80"
       "b"},
      // A high surrogate cut off by the 254-unit title limit, at the very end.
      {std::wstring{L'x', wchar_t(0xD83D)}, "x\xef\xbf\xbd"},
      // A lone low surrogate, and a high one followed by an ordinary character.
      {std::wstring{wchar_t(0xDE00), L'y'}, "\xef\xbf\xbdy"},
      {std::wstring{wchar_t(0xD83D), L'z'}, "\xef\xbf\xbdz"},
      // Two high surrogates then a low one: only the second pair combines.
      {std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDE00)},
       "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.input), c.expected) << "input size " << c.input.size();
  }
}

TEST(TrimNuls, RemovesNulsAtBothEndsOnly) {
  EXPECT_EQ(trim_nuls(std::wstring_view(L"Microsoft Word\0", 15)), L"Microsoft Word");
  EXPECT_EQ(trim_nuls(std::wstring_view(L"\0\0Excel\0\0", 9)), L"Excel");
  EXPECT_EQ(trim_nuls(std::wstring_view(L"A\0B", 3)), std::wstring_view(L"A\0B", 3));
  EXPECT_EQ(trim_nuls(std::wstring_view(L"\0\0", 2)), L"");
}

TEST(IdleSeconds, UnsignedTickArithmeticSurvivesWrapAround) {
  struct Case {
    std::uint32_t now, last_input;
    double expected;
  };
  const std::vector<Case> cases = {
      {10'000, 10'000, 0.0},
      {125'500, 5'500, 120.0},
      // The counter wrapped 1.5 s after the last input (which was 2.5 s before the wrap).
      {1'500, 0xFFFFFFFFu - 2'499, 4.0},
      {0, 0xFFFFFFFFu, 0.001},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(idle_seconds_between(c.now, c.last_input), c.expected)
        << c.now << " - " << c.last_input;
  }
}

TEST(IdleSeconds, SystemReadingIsAFiniteNonNegativeValue) {
  const auto idle = query_idle_seconds();
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(std::isfinite(*idle));
  EXPECT_GE(*idle, 0.0);
}

TEST(ApplicationName, VersionKeyUsesLowerCaseHexOfTheFirstTranslation) {
  EXPECT_EQ(file_description_key(0x0409, 0x04B0), L"\\StringFileInfo\\040904b0\\FileDescription");
  EXPECT_EQ(file_description_key(0x0C0A, 0x04E4), L"\\StringFileInfo\\0c0a04e4\\FileDescription");
  EXPECT_EQ(file_description_key(0, 0), L"\\StringFileInfo\\00000000\\FileDescription");
}

TEST(ApplicationName, ImageStemDropsOnlyTheLastExtension) {
  EXPECT_EQ(image_stem(L"C:\\Program Files\\Office\\WINWORD.EXE"), L"WINWORD");
  EXPECT_EQ(image_stem(L"C:\\Tools\\report.v2.exe"), L"report.v2");
  EXPECT_EQ(image_stem(L"C:\\Tools\\noext"), L"noext");
}

TEST(ApplicationName, WithoutVersionResourceFallsBackToFileStem) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  // This test program is built without a version resource.
  EXPECT_EQ(application_name_for_image(std::wstring(self, n)), "corvantis_windows_platform_test");
  EXPECT_EQ(application_name_for_image(L"C:\\does\\not\\exist\\Ghost.exe"), "Ghost");
}

TEST(FrameHost, OnlyTheHostImageIsReplacedByItsGuest) {
  const std::wstring guest = L"C:\\Program Files\\WindowsApps\\Calc\\CalculatorApp.exe";
  const auto found = [&] { return std::optional<std::wstring>(guest); };
  const auto unreadable = [] { return std::optional<std::wstring>(); };
  const std::wstring host = L"C:\\Windows\\System32\\ApplicationFrameHost.exe";

  EXPECT_EQ(resolve_frame_host(host, found), guest);
  EXPECT_EQ(resolve_frame_host(host, unreadable), host);
  bool asked = false;
  const auto spy = [&] {
    asked = true;
    return std::optional<std::wstring>(guest);
  };
  EXPECT_EQ(resolve_frame_host(L"C:\\Windows\\explorer.exe", spy), L"C:\\Windows\\explorer.exe");
  EXPECT_EQ(resolve_frame_host(L"C:\\x\\applicationframehost.exe", spy),
            L"C:\\x\\applicationframehost.exe");
  EXPECT_FALSE(asked);
}

TEST(OsErrorText, SystemDescriptionThenCode) {
  const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
  const std::string suffix = " (os error 2)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  const std::string description = text.substr(0, text.size() - suffix.size());
  EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(description.back(), ' ');
}

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(temp) / (std::string("corvantis-durable-") + info->name() + "-" +
                              std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  WindowsDurableFile files_;
};

TEST_F(DurableFileTest, CreatesMissingAncestorsAndAcceptsExistingFolder) {
  const fs::path deep = root_ / "a" / "b" / "c";
  EXPECT_EQ(files_.create_directories(deep), std::nullopt);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(files_.create_directories(deep), std::nullopt);
  EXPECT_EQ(files_.create_directories(deep.root_path()), std::nullopt);
}

TEST_F(DurableFileTest, FolderBlockedByAFileIsAnOsError) {
  ASSERT_EQ(files_.create_directories(root_), std::nullopt);
  std::ofstream(root_ / "plain") << "x";
  const auto cause = files_.create_directories(root_ / "plain" / "sub");
  ASSERT_TRUE(cause.has_value());
  EXPECT_NE(cause->find(" (os error "), std::string::npos) << *cause;
}

TEST_F(DurableFileTest, WriteReplaceSwapsContentAndLeavesNoTemporary) {
  ASSERT_EQ(files_.create_directories(root_), std::nullopt);
  const fs::path target = root_ / "activity-v2.json";
  const fs::path tmp = root_ / "activity-v2.tmp";
  const std::string bytes = "{\"accounts\":{\"x\":\"Se\xc3\xb1or\"}}";

  ASSERT_EQ(files_.write_replace(tmp, target, bytes).status, ReplaceResult::Status::replaced);
  EXPECT_EQ(slurp(target), bytes);
  EXPECT_FALSE(fs::exists(tmp));

  // A longer then a shorter write: the temporary is truncated, never appended to.
  ASSERT_EQ(files_.write_replace(tmp, target, std::string(70'000, 'a')).status,
            ReplaceResult::Status::replaced);
  ASSERT_EQ(files_.write_replace(tmp, target, "{}").status, ReplaceResult::Status::replaced);
  EXPECT_EQ(slurp(target), "{}");

  const FileRead read = files_.read_all(target);
  EXPECT_EQ(read.status, FileRead::Status::ok);
  EXPECT_EQ(read.data, "{}");
}

TEST_F(DurableFileTest, FailuresKeepTheOldStoreAndNameTheOsError) {
  ASSERT_EQ(files_.create_directories(root_), std::nullopt);
  const fs::path target = root_ / "activity-v2.json";
  ASSERT_EQ(files_.write_replace(root_ / "activity-v2.tmp", target, "kept").status,
            ReplaceResult::Status::replaced);

  // The temporary's folder does not exist.
  auto result = files_.write_replace(root_ / "missing" / "activity-v2.tmp", target, "lost");
  ASSERT_EQ(result.status, ReplaceResult::Status::failed);
  EXPECT_NE(result.cause.find("(os error 3)"), std::string::npos) << result.cause;

  // The target is a folder: the rename fails after the temporary was written.
  fs::create_directories(root_ / "dir-target");
  result = files_.write_replace(root_ / "other.tmp", root_ / "dir-target", "lost");
  ASSERT_EQ(result.status, ReplaceResult::Status::failed);
  EXPECT_NE(result.cause.find(" (os error "), std::string::npos) << result.cause;

  EXPECT_EQ(slurp(target), "kept");
}

TEST_F(DurableFileTest, ReadDistinguishesMissingFromUnreadable) {
  EXPECT_EQ(files_.read_all(root_ / "activity-v2.json").status, FileRead::Status::not_found);
  EXPECT_EQ(files_.read_all(root_ / "no" / "folder" / "activity-v2.json").status,
            FileRead::Status::not_found);

  ASSERT_EQ(files_.create_directories(root_ / "folder.json"), std::nullopt);
  const FileRead read = files_.read_all(root_ / "folder.json");
  EXPECT_EQ(read.status, FileRead::Status::error);
  EXPECT_NE(read.data.find(" (os error "), std::string::npos) << read.data;
}

TEST(DataFolder, RoamingAppDataJoinedWithTheIdentifier) {
  const DataFolder folder = application_data_folder();
  ASSERT_TRUE(folder.error.empty()) << folder.error;
  EXPECT_EQ(folder.path.filename(), fs::path(kApplicationIdentifier));

  wchar_t appdata[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(fs::equivalent(folder.path.parent_path(), fs::path(std::wstring(appdata, n))));
}

TEST(SystemSources, ClockIsUtcAndRandomBytesDiffer) {
  SystemClock clock;
  const auto before = std::chrono::system_clock::now();
  const auto now = clock.now();
  const auto after = std::chrono::system_clock::now();
  using std::chrono::milliseconds;
  EXPECT_LE(std::chrono::abs(std::chrono::duration_cast<milliseconds>(now - before)),
            std::chrono::seconds(1));
  EXPECT_LE(std::chrono::abs(std::chrono::duration_cast<milliseconds>(after - now)),
            std::chrono::seconds(1));

  // The monotonic reading (the interrupt time, in the tick count's 10-16 ms steps) is there
  // and moves with time.
  const auto m1 = clock.monotonic();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto m2 = clock.monotonic();
  ASSERT_TRUE(m1 && m2);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(*m2 - *m1).count(), 50);

  SystemRandom random;
  std::vector<std::uint8_t> a(32), b(32);
  random.fill(a);
  random.fill(b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<std::uint8_t>(32, 0));
}

}  // namespace
