#include "lib/windows/save_dialog.h"

#include <objbase.h>

#include "lib/windows/com_callback.h"
#include "lib/windows/webview_loader.h"
#include "lib/windows/wide_text.h"

namespace corvantis::shell {

HRESULT WindowsSaveDialog::show_modal(IFileSaveDialog* dialog, HWND owner, IShellItem** chosen) {
  HRESULT hr = dialog->Show(owner);
  if (FAILED(hr)) return hr;
  return dialog->GetResult(chosen);
}

void WindowsSaveDialog::ask(const std::string& suggested_name,
                            std::function<void(SaveDialogResult)> done) {
  host_.post_to_ui([this, suggested_name, done = std::move(done)] { done(run(suggested_name)); });
}

SaveDialogResult WindowsSaveDialog::run(const std::string& suggested_name) {
  const auto failed = [](const char* step, HRESULT hr) {
    return SaveDialogResult::failure(std::string(step) + " (" + hresult_text(hr) + ")");
  };
  ComPtr<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()));
  if (FAILED(hr)) return failed("el cuadro del sistema no está disponible", hr);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Only a file of this machine's file system, asked before it is replaced; the program's
  // working folder stays where it is.
  hr = dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                          FOS_NOCHANGEDIR);
  if (SUCCEEDED(hr)) hr = dialog->SetTitle(L"Guardar archivo");
  if (SUCCEEDED(hr)) hr = dialog->SetFileName(to_wide(suggested_name).c_str());
  if (FAILED(hr)) return failed("no se pudo preparar el cuadro", hr);

  ComPtr<IShellItem> chosen;
  hr = show_(dialog.get(), owner_ ? owner_() : nullptr, chosen.put());
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return SaveDialogResult::cancelled();
  if (FAILED(hr)) return failed("el cuadro se cerró con un error", hr);
  if (!chosen) return SaveDialogResult::failure("el cuadro no dio ningún archivo.");
  PWSTR path = nullptr;
  hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || !path)
    return failed("el lugar elegido no es una carpeta de este equipo", FAILED(hr) ? hr : E_FAIL);
  std::filesystem::path file(path);
  CoTaskMemFree(path);
  return SaveDialogResult::chosen(std::move(file));
}

}  // namespace corvantis::shell
