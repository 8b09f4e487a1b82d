#!/usr/bin/env bash
# Drives the headless KWin of the live road check: focus APP_ID | unfocus | input. Focus moves
# through a one-shot KWin script, loaded and started over KWin's scripting interface.
set -euo pipefail
run_script() { # run_script JS
  local file name=corvantis-road-driver
  file=$(mktemp "$XDG_RUNTIME_DIR/driver-XXXXXX.js")
  printf '%s\n' "$1" >"$file"
  chmod 0644 "$file"
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.unloadScript "$name" >/dev/null
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$file" "$name" >/dev/null
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.start >/dev/null
  rm -f "$file"
}
case "$1" in
  focus)
    run_script "workspace.clientList().forEach(function (c) {
      if (c.desktopFileName === '$2' || c.resourceClass === '$2') {
        c.minimized = false;
        workspace.activeClient = c;
      }
    });" ;;
  unfocus)
    run_script "workspace.clientList().forEach(function (c) { c.minimized = true; });" ;;
  input) "$(dirname "$0")/../../build/src/platform/road_tests/corvantis-road-test-input" ;;
  *) echo "usage: $0 focus APP_ID | unfocus | input" >&2; exit 2 ;;
esac
