#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing.
# Debian packages through apt (with sudo when not root), npm packages from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxss-dev libxcb-screensaver0-dev libxtst-dev
  nlohmann-json3-dev libbrotli-dev brotli
  postgresql-15 libpq-dev libcpp-httplib-dev libssl-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix googletest wine64 wine nsis osslsigncode librsvg2-bin icoutils
  clang libclang-rt-14-dev clang-format
  xvfb xauth webkit2gtk-driver xdotool x11-utils
  desktop-file-utils xdg-utils
  curl ca-certificates procps wrk
  chromium
)
# Chromium: the shell benchmark compares the page with its app mode, and the Windows suite runs
# the DevTools client of the real-Windows smoke check against it.

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the installed tree is older than the lock file.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "bootstrap: npm ci"
  npm ci --no-audit --no-fund
fi
