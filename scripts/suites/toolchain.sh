#!/usr/bin/env bash
# The Node the two commands bring: with an older Node first on the PATH (a stand-in that
# reports v18, as Debian 12's apt gives), bootstrap installs the version in .node-version into
# the project's folder and the scripts use it; with a recent one it installs nothing.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh

RESULTS_DIR=${RESULTS_DIR:-$PWD/build/results}
mkdir -p "$RESULTS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   - $name"
    passed=$((passed + 1))
  else
    echo "FAIL - $name"
    failed=$((failed + 1))
  fi
}

pinned=v$(tr -d '[:space:]' < .node-version)
real_node=$(command -v node)

# A `node` that reports VERSION and otherwise runs the real one (npm needs a working node).
stand_in() { # DIR VERSION
  mkdir -p "$1"
  printf '#!/bin/sh\ncase "$1" in --version|-v) echo %s; exit 0 ;; esac\nexec %s "$@"\n' \
    "$2" "$real_node" > "$1/node"
  chmod +x "$1/node"
}

in_env() { # STAND_IN_DIR NODE_DIR COMMAND...
  local bin=$1 dir=$2
  shift 2
  PATH="$bin:$PATH" CORVANTIS_NODE_DIR="$dir" bash -c '. scripts/node-env.sh; "$@"' _ "$@"
}

older_node_gets_the_pinned_one() {
  stand_in "$work/old" v18.19.0
  in_env "$work/old" "$work/node" node --version | grep -qx 'v18.19.0' || return 1
  PATH="$work/old:$PATH" CORVANTIS_NODE_DIR="$work/node" scripts/bootstrap.sh > "$work/old.log" 2>&1 \
    || { cat "$work/old.log"; return 1; }
  [ "$(in_env "$work/old" "$work/node" node --version)" = "$pinned" ] || return 1
  # The page's tools run on it, with the stand-in still on the PATH behind it.
  in_env "$work/old" "$work/node" npx vitest run --config page/vite.config.js \
    page/src/shared/durations.test.js > "$work/vitest.log" 2>&1 \
    || { cat "$work/vitest.log"; return 1; }
  grep -q "Node $pinned ($work/node/bin/node)" "$work/old.log" || { cat "$work/old.log"; return 1; }
}

recent_node_is_kept() {
  stand_in "$work/recent" v22.13.0
  mkdir -p "$work/stale/bin"
  cp "$work/old/node" "$work/stale/bin/node"
  PATH="$work/recent:$PATH" CORVANTIS_NODE_DIR="$work/stale" scripts/bootstrap.sh > "$work/recent.log" 2>&1 \
    || { cat "$work/recent.log"; return 1; }
  [ ! -e "$work/stale" ] && [ "$(in_env "$work/recent" "$work/stale" node --version)" = v22.13.0 ]
}

check "an older Node on the PATH: bootstrap installs $pinned into the project and the page tests run on it" \
  older_node_gets_the_pinned_one
check "a recent enough Node on the PATH is used as it is; no copy of the project's shadows it" \
  recent_node_is_kept

record toolchain "$passed" "$failed"
[ "$failed" -eq 0 ]
