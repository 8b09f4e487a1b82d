#!/usr/bin/env bash
# Drives the headless sway of the live road check: focus APP_ID | unfocus | input |
# open-x11 APP_ID TITLE | close-x11 APP_ID.
set -euo pipefail
case "$1" in
  focus)
    # A window just opened may not be mapped yet: sway answers "no matching node" until it is.
    for _ in $(seq 50); do
      swaymsg -q "[app_id=\"$2\"] focus" 2>/dev/null && exit 0
      sleep 0.1
    done
    swaymsg -q "[app_id=\"$2\"] focus" ;;
  unfocus) swaymsg -q workspace 9 ;;  # an empty workspace: nothing has focus
  input) swaymsg -q seat seat0 cursor move 1 1 ;;
  open-x11)
    # Started by sway, the window gets the session's XWayland display; a script keeps its
    # arguments whole.
    script=$(mktemp "$XDG_RUNTIME_DIR/x11-window-XXXXXX")
    printf 'exec env GDK_BACKEND=x11 %q %q %q\n' "$CORVANTIS_ROAD_WINDOW" "$2" "$3" >"$script"
    chmod 0755 "$script"
    swaymsg -q exec "$script"
    for _ in $(seq 100); do
      swaymsg -q "[instance=\"$2\"] focus" 2>/dev/null && { rm -f "$script"; exit 0; }
      sleep 0.1
    done
    rm -f "$script"
    exit 1 ;;
  close-x11) swaymsg -q "[instance=\"$2\"] kill" ;;
  *) echo "usage: $0 focus APP_ID | unfocus | input | open-x11 APP_ID TITLE | close-x11 APP_ID" >&2
     exit 2 ;;
esac
