// The WebView2 loader (WebView2Loader.dll from the SDK), loaded at run time from the program's
// own folder. Its static form is MSVC-built and does not link with MinGW; loading the DLL
// ourselves also turns a missing copy into a start-up error instead of a system loader dialog.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "WebView2.h"

namespace corvantis::shell {

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct WebView2Loader {
  CreateEnvironmentFunction create_environment = nullptr;
  std::string error;  // set when the loader cannot be used
};

// Loads WebView2Loader.dll from the folder of the running executable only (never from the
// search path, where another program's copy could stand in).
WebView2Loader load_webview2_loader();

// The environment's result when no WebView2 runtime is installed (or it is being uninstalled).
bool is_runtime_missing(HRESULT result);

// Whether a failed creation of the environment or the web view is worth one more try from a
// new environment (the runtime may have been updated or its browser process may have ended).
bool creation_may_be_retried(HRESULT result);

std::string hresult_text(HRESULT result);

}  // namespace corvantis::shell
