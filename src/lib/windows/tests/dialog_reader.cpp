// Test helper: waits for a dialog with the given title, prints its child windows one per line
// ("class<TAB>id<TAB>text", UTF-8) and, on request, clicks its link and presses its OK button.
// With --owner it also reports the dialog's owner window: its title and client size
// ("window<TAB>title<TAB>width<TAB>height"), then tries to shrink it to 100 x 100 and reports
// the client size it kept ("shrunk<TAB>width<TAB>height").
//
//   corvantis_dialog_reader.exe TITLE [--click-link] [--press-ok] [--owner]
//
// It also reports which control has the keyboard focus ("focus<TAB>id").
// --screenshot FILE writes the dialog as it is on screen to FILE (a BMP); --enter presses Enter
// on the focused control.
//
// Exits 0 when the dialog was found, 1 after 60 seconds without it.
//
//   corvantis_dialog_reader.exe --mutex NAME              exits 0 when the named mutex exists
//   corvantis_dialog_reader.exe --hold-mutex NAME SECONDS holds the named mutex that long (a
//                                                         program starting, with no window yet)
//                                                         and prints "held" once it has it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

std::wstring window_text(HWND window) {
  wchar_t buf[4096];
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_BLOCK,
                           5000, &length))
    return L"";
  return std::wstring(buf, length);
}

std::wstring class_name(HWND window) {
  wchar_t buf[256];
  int n = GetClassNameW(window, buf, 256);
  return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void print_utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

BOOL CALLBACK find_dialog(HWND window, LPARAM raw) {
  auto* search = reinterpret_cast<Search*>(raw);
  if (IsWindowVisible(window) && class_name(window) == L"#32770" &&
      window_text(window) == search->title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect_child(HWND window, LPARAM raw) {
  reinterpret_cast<std::vector<HWND>*>(raw)->push_back(window);
  return TRUE;
}

// The dialog as it is on screen, as a 24-bit BMP.
bool write_screenshot(HWND window, const std::wstring& path) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = ((width * 3 + 3) / 4) * 4, size = stride * height;
  BITMAPFILEHEADER file{
      0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0, 0,
      sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  bool written = false;
  if (FILE* out = _wfopen(path.c_str(), L"wb")) {
    written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
              std::fwrite(bits, size, 1, out) == 1;
    std::fclose(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return written;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvantis_dialog_reader TITLE [--click-link] [--press-ok]\n");
    return 2;
  }
  if (std::wstring(argv[1]) == L"--mutex" && argc == 3) {
    HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, argv[2]);
    if (!mark) return 1;
    CloseHandle(mark);
    return 0;
  }
  if (std::wstring(argv[1]) == L"--hold-mutex" && argc == 4) {
    HANDLE mark = CreateMutexW(nullptr, FALSE, argv[2]);
    if (!mark) return 1;
    // The caller waits for this line before it starts what must meet the mark.
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(_wtoi(argv[3])) * 1000);
    CloseHandle(mark);
    return 0;
  }
  Search search{argv[1]};
  bool click_link = false, press_ok = false, owner = false, enter = false;
  std::wstring screenshot;
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    click_link |= a == L"--click-link";
    press_ok |= a == L"--press-ok";
    owner |= a == L"--owner";
    enter |= a == L"--enter";
    if (a == L"--screenshot" && i + 1 < argc) screenshot = argv[++i];
  }
  for (int waited = 0; !search.found && waited < 60000; waited += 200) {
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&search));
    if (!search.found) Sleep(200);
  }
  if (!search.found) {
    std::fprintf(stderr, "dialog not found\n");
    return 1;
  }
  print_utf8(L"dialog\t0\t" + window_text(search.found) + L"\n");
  std::vector<HWND> children;
  EnumChildWindows(search.found, collect_child, reinterpret_cast<LPARAM>(&children));
  HWND link = nullptr, ok = nullptr;
  for (HWND child : children) {
    std::wstring cls = class_name(child);
    int id = GetDlgCtrlID(child);
    print_utf8(cls + L"\t" + std::to_wstring(id) + L"\t" + window_text(child) + L"\n");
    if (cls == L"SysLink") link = child;
    if (id == IDOK) ok = child;
  }
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  HWND focused = nullptr;
  // The dialog has drawn itself and settled its focus once its thread waits for input.
  for (int waited = 0; waited < 5000; waited += 100) {
    if (GetGUIThreadInfo(GetWindowThreadProcessId(search.found, nullptr), &gui) && gui.hwndFocus) {
      focused = gui.hwndFocus;
      break;
    }
    Sleep(100);
  }
  print_utf8(L"focus\t" + std::to_wstring(focused ? GetDlgCtrlID(focused) : -1) + L"\n");
  if (HWND main = GetWindow(search.found, GW_OWNER); owner && main) {
    RECT client{};
    GetClientRect(main, &client);
    print_utf8(L"window\t" + window_text(main) + L"\t" + std::to_wstring(client.right) + L"\t" +
               std::to_wstring(client.bottom) + L"\n");
    SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(main, &client);
    print_utf8(L"shrunk\t" + std::to_wstring(client.right) + L"\t" +
               std::to_wstring(client.bottom) + L"\n");
  }
  std::fflush(stdout);
  if (!screenshot.empty()) {
    Sleep(500);
    if (!write_screenshot(search.found, screenshot)) std::fprintf(stderr, "no screenshot\n");
  }
  if (click_link && link) {
    // A real click on the link's first characters, in the control's client coordinates.
    RECT rect{};
    GetClientRect(link, &rect);
    LPARAM at = MAKELPARAM(4, (rect.bottom - rect.top) / 2);
    PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(link, WM_LBUTTONUP, 0, at);
    Sleep(500);
  }
  if (enter && focused) {
    PostMessageW(focused, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(focused, WM_KEYUP, VK_RETURN, 0xC0000001);
  }
  if (press_ok && ok) PostMessageW(ok, BM_CLICK, 0, 0);
  return 0;
}
