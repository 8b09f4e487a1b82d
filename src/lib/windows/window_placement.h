// Where the first window goes: the size the program asks for, kept inside the monitor's work
// area (the screen without the taskbar) when that size does not fit there.
#pragma once

#include <windows.h>

namespace corvantis::shell {

// The outer rectangle for a window the system placed at `placed` (its top-left corner) with
// outer size `wanted`: shrunk to `work` where it is larger, never below `minimum`, and moved so
// that as much of it as possible lies inside `work`.
RECT fit_to_work_area(POINT placed, SIZE wanted, SIZE minimum, const RECT& work);

}  // namespace corvantis::shell
