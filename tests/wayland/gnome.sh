# Starts a headless GNOME Shell (43, Wayland only, one virtual monitor) in the current session
# (see session.sh) with our extension and the test driver extension enabled. Sourced by
# scripts/suites/wayland.sh.
gnome_available() { command -v gnome-shell >/dev/null 2>&1; }

gnome_start() {
  local extensions=$XDG_DATA_HOME/gnome-shell/extensions
  mkdir -p "$extensions"
  cp -r packaging/gnome-shell/corvantis-desktop@arvelmont.com \
    tests/wayland/gnome-test-extension/corvantis-road-test@arvelmont.com "$extensions/"
  chown -R "$SESSION_UID:$SESSION_GID" "$HOME"
  # The shell looks for logind on the system bus when the machine has seats: it gets a private,
  # empty one.
  local system_bus="unix:path=$XDG_RUNTIME_DIR/system-bus"
  "${AS_USER[@]}" dbus-daemon --session --fork --address="$system_bus" --print-pid \
    >"$SESSION_DIR/log/system-bus.pid" 2>>"$SESSION_DIR/log/bus.log" || return 1
  SESSION_PIDS+=("$(cat "$SESSION_DIR/log/system-bus.pid")")
  # Enabled before the shell starts, in the session's own settings (HOME was set before the
  # session bus started, so dconf writes under it).
  "${AS_USER[@]}" env -u GSETTINGS_BACKEND gsettings set org.gnome.shell enabled-extensions \
    "['corvantis-desktop@arvelmont.com', 'corvantis-road-test@arvelmont.com']" || return 1
  "${AS_USER[@]}" env -u GSETTINGS_BACKEND gsettings set org.gnome.shell disable-user-extensions false
  "${AS_USER[@]}" env -u GSETTINGS_BACKEND -u GDK_BACKEND DBUS_SYSTEM_BUS_ADDRESS="$system_bus" \
    XDG_SESSION_TYPE=wayland gnome-shell --headless --wayland --no-x11 \
    --wayland-display=wayland-gnome --virtual-monitor 1280x800 \
    >"$SESSION_DIR/log/gnome-shell.log" 2>&1 &
  SESSION_PIDS+=("$!")
  local up=""
  for _ in $(seq 150); do
    "${AS_USER[@]}" gdbus call --session --dest com.arvelmont.CorvantisDesktop.RoadTest \
      --object-path /com/arvelmont/CorvantisDesktop/RoadTest \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && { up=1; break; }
    sleep 0.1
  done
  [ -n "$up" ] || { echo "GNOME Shell or its extensions did not start"; tail -30 "$SESSION_DIR/log/gnome-shell.log"; return 1; }
  export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/wayland-gnome XDG_CURRENT_DESKTOP=GNOME
  export CORVANTIS_ROAD_EXPECTED=gnome CORVANTIS_ROAD_DRIVER=$PWD/tests/wayland/gnome-driver.sh
}
