# Starts a headless sway in the current session (see session.sh) and prepares its driver.
# Sourced by scripts/suites/wayland.sh; sway refuses to run as root.
sway_start() {
  local config=$SESSION_DIR/sway.conf
  cat >"$config" <<'CONF'
output HEADLESS-1 mode 1280x800
xwayland enable
default_border none
focus_on_window_activation focus
CONF
  chmod 0644 "$config"
  "${AS_USER[@]}" env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_HEADLESS_OUTPUTS=1 XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$HOME" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    sway -c "$config" >"$SESSION_DIR/log/sway.log" 2>&1 &
  SESSION_PIDS+=("$!")
  session_wait_for "$XDG_RUNTIME_DIR/wayland-1" 10 || { cat "$SESSION_DIR/log/sway.log"; return 1; }
  local sock
  for _ in $(seq 50); do
    sock=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -1)
    [ -n "$sock" ] && swaymsg -s "$sock" -t get_version >/dev/null 2>&1 && break
    sleep 0.1
  done
  [ -n "$sock" ] || return 1
  export SWAYSOCK=$sock WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/wayland-1 XDG_CURRENT_DESKTOP=sway
  export CORVANTIS_ROAD_EXPECTED=wlroots CORVANTIS_ROAD_DRIVER=$PWD/tests/wayland/sway-driver.sh
  export CORVANTIS_ROAD_XWAYLAND=1
}
