#include "lib/windows/runtime_missing.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "lib/windows/resource_ids.h"

namespace corvantis::shell {

namespace {

void open_download_page() {
  ShellExecuteW(nullptr, L"open", std::wstring(kRuntimeDownloadUrl).c_str(), nullptr, nullptr,
                SW_SHOWNORMAL);
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextW(dialog, std::wstring(kRuntimeMissingTitle).c_str());
      SetDlgItemTextW(dialog, CORVANTIS_IDC_RUNTIME_TEXT,
                      std::wstring(kRuntimeMissingText).c_str());
      std::wstring link = L"<a href=\"" + std::wstring(kRuntimeDownloadUrl) + L"\">" +
                          std::wstring(kRuntimeLinkLabel) + L"</a>";
      SetDlgItemTextW(dialog, CORVANTIS_IDC_RUNTIME_LINK, link.c_str());
      SetDlgItemTextW(dialog, IDOK, L"Aceptar");
      SetForegroundWindow(dialog);
      // Enter closes the dialog: the focus starts on "Aceptar", not on the link (the first
      // control that takes the focus, which the dialog manager would pick).
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->idFrom == CORVANTIS_IDC_RUNTIME_LINK &&
          (header->code == NM_CLICK || header->code == NM_RETURN)) {
        // The address is ours, not the control's: the link can only ever open the download page.
        open_download_page();
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void show_runtime_missing_dialog(HWND owner) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LINK_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(CORVANTIS_IDD_RUNTIME_MISSING), owner,
                  dialog_proc, 0);
}

}  // namespace corvantis::shell
