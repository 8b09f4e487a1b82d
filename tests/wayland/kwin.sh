# Starts a headless KWin (Plasma 5.27's kwin_wayland, virtual backend) in the current session
# (see session.sh) and prepares its driver. Sourced by scripts/suites/wayland.sh.
kwin_available() { command -v kwin_wayland >/dev/null 2>&1; }

kwin_start() {
  # The installed binary carries a file capability that unprivileged sandboxes refuse; a copy
  # has none and runs the same.
  local kwin=$SESSION_DIR/kwin_wayland
  cp "$(command -v kwin_wayland)" "$kwin" && chmod 0755 "$kwin"
  "${AS_USER[@]}" env XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$HOME" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" QT_QPA_PLATFORM=offscreen \
    KWIN_XKB_DEFAULT_KEYMAP=1 \
    "$kwin" --virtual --width 1280 --height 800 --socket wayland-kde --no-lockscreen \
    --no-global-shortcuts --no-kactivities >"$SESSION_DIR/log/kwin.log" 2>&1 &
  SESSION_PIDS+=("$!")
  session_wait_for "$XDG_RUNTIME_DIR/wayland-kde" 15 || { cat "$SESSION_DIR/log/kwin.log"; return 1; }
  local up=""
  for _ in $(seq 100); do
    "${AS_USER[@]}" gdbus call --session --dest org.kde.KWin --object-path /Scripting \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && { up=1; break; }
    sleep 0.1
  done
  [ -n "$up" ] || { echo "KWin did not appear on the session bus"; cat "$SESSION_DIR/log/kwin.log"; return 1; }
  export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/wayland-kde XDG_CURRENT_DESKTOP=KDE
  export CORVANTIS_ROAD_EXPECTED=kde CORVANTIS_ROAD_DRIVER=$PWD/tests/wayland/kwin-driver.sh
  export CORVANTIS_SHARE_DIR=$PWD/packaging
}
