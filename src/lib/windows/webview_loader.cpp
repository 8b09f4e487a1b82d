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
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

std::string hresult_text(HRESULT result) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return buf;
}

}  // namespace corvantis::shell
