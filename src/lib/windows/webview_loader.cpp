#include "lib/windows/webview_loader.h"

#include <cstdio>

namespace corvantis::shell {

WebView2Loader load_webview2_loader() {
  WebView2Loader loader;
  HMODULE module =
      LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!module) {
    loader.error = "WebView2Loader.dll could not be loaded from the program's folder (" +
                   hresult_text(HRESULT_FROM_WIN32(GetLastError())) + ")";
    return loader;
  }
  auto symbol = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (!symbol) {
    loader.error = "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions";
    return loader;
  }
  loader.create_environment =
      reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void*>(symbol));
  return loader;
}

bool is_runtime_missing(HRESULT result) {
  // No runtime at all, or one that was uninstalled while its files are still being removed.
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

bool creation_may_be_retried(HRESULT result) {
  // A missing runtime stays missing; ERROR_INVALID_STATE means the data folder is in use with
  // other options, which a new environment with the same ones meets again; E_ABORT is a window
  // that is closing.
  return FAILED(result) && !is_runtime_missing(result) &&
         result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && result != E_ABORT;
}

std::string hresult_text(HRESULT result) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return buf;
}

}  // namespace corvantis::shell
