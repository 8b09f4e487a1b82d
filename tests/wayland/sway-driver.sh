#!/usr/bin/env bash
# Drives the headless sway of the live road check: focus APP_ID | unfocus | input.
set -euo pipefail
case "$1" in
  focus) swaymsg -q "[app_id=\"$2\"] focus" ;;
  unfocus) swaymsg -q workspace 9 ;;  # an empty workspace: nothing has focus
  input) swaymsg -q seat seat0 cursor move 1 1 ;;
  *) echo "usage: $0 focus APP_ID | unfocus | input" >&2; exit 2 ;;
esac
