#!/usr/bin/env bash
# Drives the headless GNOME Shell of the live road check through the test driver extension:
# focus APP_ID | unfocus | input | disable-road | enable-road.
set -euo pipefail
call() {
  gdbus call --session --dest com.arvelmont.CorvantisDesktop.RoadTest \
    --object-path /com/arvelmont/CorvantisDesktop/RoadTest \
    --method "com.arvelmont.CorvantisDesktop.RoadTest.$1" "${@:2}"
}
case "$1" in
  focus) # a window that has just mapped may take a moment to reach the shell
    for _ in $(seq 50); do
      [ "$(call Focus "$2")" = "(true,)" ] && exit 0
      sleep 0.1
    done
    exit 1 ;;
  unfocus) call Unfocus >/dev/null ;;
  input) call Input >/dev/null ;;
  disable-road)
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method org.gnome.Shell.Extensions.DisableExtension corvantis-desktop@arvelmont.com >/dev/null ;;
  enable-road)
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method org.gnome.Shell.Extensions.EnableExtension corvantis-desktop@arvelmont.com >/dev/null ;;
  *) echo "usage: $0 focus APP_ID | unfocus | input | disable-road | enable-road" >&2; exit 2 ;;
esac
