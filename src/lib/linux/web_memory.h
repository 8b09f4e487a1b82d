// How much memory WebKit's processes keep for the program's one page: a web context whose web
// processes, and the network process, release their caches once they grow past a ceiling far
// below WebKit's default (a share of the machine's memory, up to 3 GB), and page settings that
// leave off the engine features the page never uses. At rest the page stays well under the
// ceilings (bench/shell_measure.sh prints each process's share); they bound a long day's
// growth. WebKit's own poll interval is kept: nothing more runs while the program is idle.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace corvantis::shell {

// Memory pressure limits (MiB) and thresholds (fractions of the limit) for WebKit's processes:
// past `conservative` a process drops what it can rebuild (caches, dead resources, a garbage
// collection), past `strict` more urgently.
struct MemoryLimits {
  unsigned limit_mib;
  double conservative;
  double strict;
};
inline constexpr MemoryLimits kWebProcessLimits{200, 0.5, 0.8};
inline constexpr MemoryLimits kNetworkProcessLimits{80, 0.5, 0.8};

// Where the program's module for the web process is (lib/linux/web_process_extension.cpp):
// `lib/corvantis-desktop-web-process` beside the folder that holds the program, as installed
// (/usr/bin and /usr/lib) and as built (the module is built beside the program's own folder).
std::filesystem::path web_process_extension_folder();

// A new web context with the document-viewer cache model and the web process limits, whose web
// processes load the program's module (when it is installed); sets the network process limits
// for network processes started from now on. Call before the first view.
WebKitWebContext* new_lean_web_context();

// Leaves off what the page never uses: no back-forward page cache (the page never navigates),
// no WebGL, Web Audio or media, and no accelerated compositing.
void apply_lean_settings(WebKitSettings* settings);

}  // namespace corvantis::shell
