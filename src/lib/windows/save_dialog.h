// The save dialog on Windows: the common item dialog (IFileSaveDialog), modal over the program's
// window, asking before it replaces a file. It is shown from a task posted to the UI thread, so
// the page's call has been handed over before the dialog's own loop starts; that loop keeps
// dispatching the window's messages, so the page's other calls and events go on meanwhile.
#pragma once

#include <windows.h>
// windows.h first: these need its types.
#include <shobjidl.h>

#include <functional>

#include "lib/save_text_file.h"
#include "lib/shell_core.h"

namespace corvantis::shell {

class WindowsSaveDialog final : public SaveDialog {
 public:
  // Shows the prepared dialog over `owner`: S_OK with the chosen item in `chosen`, the
  // cancellation code when the user cancelled, or another failure. The program's is the
  // dialog's own modal Show; the tests put a stand-in for the user here.
  using Show = std::function<HRESULT(IFileSaveDialog* dialog, HWND owner, IShellItem** chosen)>;
  static HRESULT show_modal(IFileSaveDialog* dialog, HWND owner, IShellItem** chosen);

  // `owner` gives the program's window; `host` runs the dialog on the UI thread.
  WindowsSaveDialog(std::function<HWND()> owner, WebViewHost& host, Show show = show_modal)
      : owner_(std::move(owner)), host_(host), show_(std::move(show)) {}

  void ask(const std::string& suggested_name, std::function<void(SaveDialogResult)> done) override;

  // The dialog from start to end, on the calling thread (COM initialised there).
  SaveDialogResult run(const std::string& suggested_name);

 private:
  std::function<HWND()> owner_;
  WebViewHost& host_;
  Show show_;
};

}  // namespace corvantis::shell
