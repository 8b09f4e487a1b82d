// The Windows desktop shell: the window `main`, its WebView2 web view and the event loop, around
// the platform-neutral shell core.
#pragma once

#include <string>
#include <vector>

#include "lib/app_context.h"

namespace corvantis::shell {

// Runs the program from step 3 of start-up on; returns only when the window was closed (the
// caller then ends the process). A failed start ends the process with status 101.
int run_windows_shell(const AppContext& context, const std::vector<std::string>& args);

}  // namespace corvantis::shell
