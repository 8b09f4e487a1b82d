// The program's version resource, read the way the capture layer reads other programs': it
// names the application "Corvantis" (so its own window is recognised) and carries 0.1.0; and
// its icon, at the sizes Windows asks for, and its manifest (common controls 6).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "lib/windows/wide_text.h"
#include "platform/windows/foreground.h"
#include "test_setting.h"

namespace corvantis::shell {
namespace {

// The built program; a path of the build machine, which Wine shows as drive Z:.
std::wstring program_path() {
  return L"Z:" + to_wide(test_support::required_setting("CORVANTIS_DESKTOP_EXE"));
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

TEST(VersionResource, CarriesTheIconAndTheManifest) {
  HMODULE program = LoadLibraryExW(program_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(program);
  // The first icon group is the file's icon (Explorer, the Apps list, the protocol's icon).
  EXPECT_TRUE(FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)));
  for (int size : {16, 20, 24, 32, 48, 256}) {
    SCOPED_TRACE(size);
    HANDLE icon = LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
    EXPECT_TRUE(icon);
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
  // The process manifest: resource type 24, id 1, naming common controls 6.
  HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(manifest);
  std::string text(static_cast<const char*>(LockResource(LoadResource(program, manifest))),
                   SizeofResource(program, manifest));
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  FreeLibrary(program);
}

}  // namespace
}  // namespace corvantis::shell
