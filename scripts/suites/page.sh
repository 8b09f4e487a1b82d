#!/usr/bin/env bash
# Page tests (Vitest, happy-dom), the page's formatter and linter (Biome), plus the page
# build: it must succeed with settings and fail clearly without them.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh

RESULTS_DIR=${RESULTS_DIR:-$PWD/build/results}
mkdir -p "$RESULTS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

npx vitest run --config page/vite.config.js --reporter=default --reporter=json \
  --outputFile="$work/vitest.json"
vitest_rc=$?

read -r passed failed < <(node -e '
  try {
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const suiteErrors = r.testResults.filter((t) => t.status === "failed" && t.assertionResults.length === 0).length;
    console.log(r.numPassedTests, r.numFailedTests + suiteErrors);
  } catch { console.log(0, 1); }
' "$work/vitest.json")
if [ "$vitest_rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi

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

# Built aside, so that a page built against the real backend in page/dist stays as it is.
build_with_settings() {
  local out="$work/dist"
  CORVANTIS_BACKEND_URL=http://127.0.0.1:9 CORVANTIS_ANON_KEY=dummy-anon-key \
    npx vite build --config page/vite.config.js --outDir "$out" --emptyOutDir >"$work/build.log" 2>&1 \
    || { cat "$work/build.log"; return 1; }
  local all js css
  all=$(cd "$out" && find . -type f | wc -l)
  js=$(cd "$out" && find . -type f -path './assets/*' -name '*-*.js' | wc -l)
  css=$(cd "$out" && find . -type f -path './assets/*' -name '*-*.css' | wc -l)
  [ "$all" -eq 3 ] && [ "$js" -eq 1 ] && [ "$css" -eq 1 ] && [ -f "$out/index.html" ] \
    || { echo "unexpected build output:"; (cd "$out" && find . -type f); return 1; }
  grep -q 'dummy-anon-key' "$out"/assets/*.js || { echo "anon key not in the bundle"; return 1; }
}

build_without_settings_fails() {
  if env -u CORVANTIS_BACKEND_URL -u CORVANTIS_ANON_KEY \
      npx vite build --config page/vite.config.js --outDir "$work/dist-none" --emptyOutDir \
      >"$work/none.log" 2>&1; then
    echo "build succeeded without settings"
    return 1
  fi
  grep -q 'Missing build settings CORVANTIS_BACKEND_URL and CORVANTIS_ANON_KEY' "$work/none.log" \
    || { cat "$work/none.log"; return 1; }
}

# The page's JavaScript: formatted and free of lint findings (config: biome.json at the root).
check "page JavaScript is formatted and lint-clean (npx biome check --write page fixes most)" \
  npx biome ci --reporter=summary page
check "page build with settings gives index.html, one script and one style sheet" build_with_settings
check "page build without settings fails and names them" build_without_settings_fails

record page "$passed" "$failed"
echo "page: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
