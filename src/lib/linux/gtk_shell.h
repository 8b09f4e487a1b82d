// The GTK / WebKitGTK shell: the window `main`, the page served from the app's own scheme, the
// bridge transport, event delivery, the opener and the start-up setup step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.h"

namespace corvantis::shell {

// Runs the application until the window is closed; returns the process exit status. `args` are
// the command-line arguments after the program path.
int run_gtk_shell(const AppContext& context, const std::vector<std::string>& args);

}  // namespace corvantis::shell
