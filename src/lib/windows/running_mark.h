// A named mutex that every process of the program holds from its first instruction to its end:
// the installer and the uninstaller refuse to run while it exists, also while the program is
// still starting (no window yet) or while a later start waits to hand over its link.
#pragma once

#include <string_view>

namespace corvantis::shell {

// Per session, hence per signed-in user. The installer names it too
// (packaging/windows/corvantis-desktop.nsi, RUNNING_MUTEX).
inline constexpr std::wstring_view kRunningMutexName =
    L"Local\\com.arvelmont.corvantis-desktop.running";

// Opens or creates the mutex and keeps its handle until the process ends. False when it could
// not be made (the program still runs; only the installer's check misses it).
bool hold_running_mark();

}  // namespace corvantis::shell
