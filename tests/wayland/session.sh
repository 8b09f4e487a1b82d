# Shared helpers of the live road checks: an unprivileged user for the compositors, and one
# private session per compositor (runtime folder with mode 0700, HOME, session bus).
# Sourced by scripts/suites/wayland.sh.

# Prints "UID GID" of the user the compositors run as: this user, or when root (compositors such
# as sway refuse to run as root) a system user made for the purpose.
compositor_user() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$(id -u) $(id -g)"
    return
  fi
  local name=corvantis-compositor
  if ! id -u "$name" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$name" || return 1
  fi
  echo "$(id -u "$name") $(id -g "$name")"
}


# session_open DIR: makes DIR/runtime (0700), DIR/home, starts the session bus, exports the
# session's variables. The caller's EXIT handling calls session_close.
session_open() {
  SESSION_DIR=$1
  read -r SESSION_UID SESSION_GID < <(compositor_user) || return 1
  # The prefix that runs a command as the compositor user (a plain command, so that `$!` of a
  # background start is the compositor itself).
  AS_USER=()
  [ "$(id -u)" -eq 0 ] && AS_USER=(setpriv --reuid="$SESSION_UID" --regid="$SESSION_GID" --clear-groups)
  rm -rf "$SESSION_DIR"
  mkdir -p "$SESSION_DIR/runtime" "$SESSION_DIR/home" "$SESSION_DIR/log"
  chmod 0700 "$SESSION_DIR/runtime"
  # The folder must be reachable by the compositor user.
  chmod 0755 "$SESSION_DIR" "$SESSION_DIR/log"
  chown "$SESSION_UID:$SESSION_GID" "$SESSION_DIR/runtime" "$SESSION_DIR/home" "$SESSION_DIR/log"
  export XDG_RUNTIME_DIR=$SESSION_DIR/runtime HOME=$SESSION_DIR/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK CORVANTIS_ROAD_XWAYLAND
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  "${AS_USER[@]}" env HOME="$HOME" dbus-daemon --session --fork --address="$DBUS_SESSION_BUS_ADDRESS" \
    --print-pid >"$SESSION_DIR/log/bus.pid" 2>"$SESSION_DIR/log/bus.log" || return 1
  SESSION_PIDS=("$(cat "$SESSION_DIR/log/bus.pid")")
}

# session_wait_for PATH SECONDS: waits for a socket or file to appear.
session_wait_for() {
  local path=$1 limit=$(( $2 * 10 )) i
  for ((i = 0; i < limit; i++)); do
    [ -e "$path" ] && return 0
    sleep 0.1
  done
  return 1
}

session_close() {
  local pid
  for pid in "${SESSION_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${SESSION_PIDS[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  SESSION_PIDS=()
  [ -n "${SESSION_DIR:-}" ] && rm -rf "$SESSION_DIR"
}
