// The program's module in WebKit's web process (loaded from the folder that
// `web_process_extension_folder` names). It hands back the start-up code of the libraries that
// the web process loads only to open its EGL display (see startup_code.h), once the page's
// document has loaded: by then the display is open and the page paints without GL.
#include <webkit2/webkit-web-extension.h>

#include "lib/linux/startup_code.h"

namespace {

gpointer release_in_background(gpointer) {
  corvantis::shell::release_startup_code();
  return nullptr;
}

void on_document_loaded(WebKitWebPage* page, gpointer) {
  g_signal_handlers_disconnect_by_func(page, reinterpret_cast<gpointer>(on_document_loaded),
                                       nullptr);
  // Reading the process's memory map takes milliseconds: not on the thread that paints. Without
  // a thread the pages simply stay.
  if (GThread* thread = g_thread_try_new("startup-code", release_in_background, nullptr, nullptr))
    g_thread_unref(thread);
}

void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer) {
  g_signal_handlers_disconnect_by_func(extension, reinterpret_cast<gpointer>(on_page_created),
                                       nullptr);
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
