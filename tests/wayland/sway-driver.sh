#!/usr/bin/env bash
# Drives the headless sway of the live road check: focus APP_ID | unfocus | input.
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
  *) echo "usage: $0 focus APP_ID | unfocus | input" >&2; exit 2 ;;
esac
