#!/usr/bin/env bash
# Runs a Windows program under Wine: the CTest emulator of the cross build and the runner the
# Windows suite uses. Quiet Wine (WINEDEBUG=-all unless set); WINEPREFIX as given by the caller,
# else Wine's default.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
if command -v wine64 >/dev/null 2>&1; then
  exec wine64 "$@"
elif command -v wine >/dev/null 2>&1; then
  exec wine "$@"
fi
echo "wine-run: Wine is not installed (apt-get install wine64 wine)" >&2
exit 127
