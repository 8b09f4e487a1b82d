// The dialog shown when the Microsoft Edge WebView2 runtime is not installed: it says so, links
// to the runtime's download page and waits for the user; start-up then fails.
#pragma once

#include <windows.h>

#include <string_view>

namespace corvantis::shell {

inline constexpr std::wstring_view kRuntimeMissingTitle = L"Error";
inline constexpr std::wstring_view kRuntimeMissingText =
    L"Could not find the WebView2 Runtime. Corvantis necesita Microsoft Edge WebView2 Runtime "
    L"para mostrar su ventana y no está instalado en este equipo. Instálelo desde la página de "
    L"descarga y vuelva a abrir Corvantis.";
inline constexpr std::wstring_view kRuntimeDownloadUrl =
    L"https://developer.microsoft.com/microsoft-edge/webview2/#download";
inline constexpr std::wstring_view kRuntimeLinkLabel = L"Descargar Microsoft Edge WebView2 Runtime";

// The start-up failure's cause once the dialog is closed.
inline constexpr std::string_view kRuntimeMissingCause = "Could not find the WebView2 Runtime.";

// Modal; returns when the user closes it. `owner` may be null.
void show_runtime_missing_dialog(HWND owner);

}  // namespace corvantis::shell
