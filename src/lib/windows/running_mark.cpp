#include "lib/windows/running_mark.h"

#include <windows.h>

#include <string>

namespace corvantis::shell {

bool hold_running_mark() {
  // Never owned, never closed: its existence is the mark, and the system closes the handle when
  // the process ends, however it ends.
  HANDLE mark = CreateMutexW(nullptr, FALSE, std::wstring(kRunningMutexName).c_str());
  return mark != nullptr;
}

}  // namespace corvantis::shell
