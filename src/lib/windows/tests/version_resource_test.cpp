// The program's version resource, read the way the capture layer reads other programs': it
// names the application "Corvantis" (so its own window is recognised) and carries 0.1.0.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "lib/windows/wide_text.h"
#include "platform/windows/foreground.h"

namespace corvantis::shell {
namespace {

// The built program; a path of the build machine, which Wine shows as drive Z:.
std::wstring program_path() {
  return L"Z:" + to_wide(CORVANTIS_DESKTOP_EXE);
}

TEST(VersionResource, NamesTheApplicationCorvantis) {
  EXPECT_EQ(platform::application_name_for_image(program_path()), "Corvantis");
}

TEST(VersionResource, CarriesTheProductAndVersion) {
  std::wstring path = program_path();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductName",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_EQ(std::wstring(text), L"corvantis-desktop");
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_EQ(std::wstring(text), L"0.1.0");
}

}  // namespace
}  // namespace corvantis::shell
