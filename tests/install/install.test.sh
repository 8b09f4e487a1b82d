#!/usr/bin/env bash
# Installs the built app into a throwaway prefix and checks it the way the desktop sees it: the
# files in place, the launcher entry valid, the corvantis-desktop:// handler registered for the
# user, a callback link opened through that handler reaching the installed binary with the link
# as its only argument, and the Debian package's control data and contents.
# Usage: tests/install/install.test.sh BUILD_DIR   (prints "PASSED FAILED" as its last line)
set -uo pipefail
build_dir=$(cd "${1:?build directory}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() { # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
  fi
}

prefix=$work/prefix
# Only the temporary folders count: no registration may leak into the real user's settings.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$prefix/share
export XDG_CONFIG_DIRS=$work/config-dirs
export XDG_CURRENT_DESKTOP="" DE="" HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY BROWSER
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"

app=$prefix/bin/corvantis-desktop
entry=$prefix/share/applications/corvantis-desktop.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/corvantis-desktop.svg

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0 || cat "$work/install.log"
check "binary installed and executable" test -x "$app"
check "installed binary is the built one" cmp -s "$app" "$build_dir/src/lib/corvantis-desktop"
check "icon installed" test -s "$icon"
check "web process module installed where the program looks for it" \
  test -s "$prefix/lib/corvantis-desktop-web-process/libcorvantis-web-process.so"
extension=$prefix/share/gnome-shell/extensions/corvantis-desktop@arvelmont.com
check "KWin script installed where the program looks for it" \
  test -s "$prefix/share/corvantis-desktop/kwin/corvantis-activity.js"
check "GNOME Shell extension installed, its folder named by its uuid" \
  sh -c 'test -s "$1/extension.js" && grep -q "\"uuid\": \"corvantis-desktop@arvelmont.com\"" "$1/metadata.json"' \
  _ "$extension"
check "launcher entry is valid" desktop-file-validate "$entry"
check "launcher entry declares the scheme" \
  grep -qx 'MimeType=x-scheme-handler/corvantis-desktop;' "$entry"
check "desktop database lists the handler" \
  grep -q '^x-scheme-handler/corvantis-desktop=.*corvantis-desktop.desktop' \
  "$prefix/share/applications/mimeinfo.cache"
handler=$(xdg-mime query default x-scheme-handler/corvantis-desktop 2>/dev/null)
check "xdg-mime names the app as the handler (got '$handler')" \
  test "$handler" = corvantis-desktop.desktop

# Open a callback link through the registered handler. The installed binary is swapped for a
# recorder of its arguments (the real one needs a display), at the same path the Exec line
# resolves to through PATH. xdg-open consults the scheme handlers only when it believes a display
# is present; the recorder needs none, so a display name is enough.
mv "$app" "$app.real"
cat >"$app" <<STUB
#!/bin/sh
printf '%s\n' "\$#" "\$@" > "$work/argv"
STUB
chmod +x "$app"
link='corvantis-desktop://auth-callback?code=x&state=a b'
DISPLAY=:0 PATH="$prefix/bin:$PATH" xdg-open "$link" >"$work/open.log" 2>&1
for _ in $(seq 50); do [ -s "$work/argv" ] && break; sleep 0.1; done
expected=$(printf '%s\n' 1 "$link")
check "opening the link starts the app with exactly the link" \
  test "$(cat "$work/argv" 2>/dev/null)" = "$expected"
[ -s "$work/argv" ] || cat "$work/open.log"
mv "$app.real" "$app"

# The Debian package, built from the same tree.
(cd "$build_dir" && XDG_CONFIG_HOME=$work/pkg-config cpack -G DEB -B "$work/pkg" \
  >"$work/cpack.log" 2>&1)
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -1)
check "cpack builds a .deb" test -n "$deb" || cat "$work/cpack.log"
if [ -n "$deb" ]; then
  field() { dpkg-deb -f "$deb" "$1"; }
  check "package name" test "$(field Package)" = corvantis-desktop
  check "package version" test "$(field Version)" = 0.1.0
  depends=$(field Depends)
  check "depends on WebKitGTK and GTK ($depends)" \
    sh -c 'echo "$1" | grep -q libwebkit2gtk-4.1 && echo "$1" | grep -q libgtk-3' _ "$depends"
  dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
  for f in /usr/bin/corvantis-desktop /usr/share/applications/corvantis-desktop.desktop \
    /usr/share/icons/hicolor/scalable/apps/corvantis-desktop.svg \
    /usr/share/corvantis-desktop/kwin/corvantis-activity.js \
    /usr/share/gnome-shell/extensions/corvantis-desktop@arvelmont.com/extension.js \
    /usr/share/gnome-shell/extensions/corvantis-desktop@arvelmont.com/metadata.json \
    /usr/lib/corvantis-desktop-web-process/libcorvantis-web-process.so; do
    check "package holds $f" grep -qx "$f" "$work/contents"
  done
  check "package holds nothing else" \
    sh -c '! grep -v -e "/$" -e "^/usr/bin/corvantis-desktop$" -e "^/usr/share/applications/" \
      -e "^/usr/share/icons/" -e "^/usr/share/corvantis-desktop/kwin/corvantis-activity.js$" \
      -e "^/usr/share/gnome-shell/extensions/corvantis-desktop@arvelmont.com/" \
      -e "^/usr/lib/corvantis-desktop-web-process/libcorvantis-web-process.so$" "$1"' _ "$work/contents"
  check "packaging registered nothing for the user" test ! -e "$work/pkg-config/mimeapps.list"
fi

echo "$passed $failed"
[ "$failed" -eq 0 ]
