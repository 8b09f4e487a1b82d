#!/usr/bin/env bash
# Runs the Windows program's checks under Wine: the shell's own tests (CTest label
# windows-shell: web-view glue against doubles of the WebView2 interfaces, the single-instance
# pipe), then the real corvantis-desktop.exe and its installer. Wine has no WebView2 runtime, so
# the program takes its runtime-missing road for real. Meant to run on an X display.
#
# usage: shell-checks.sh BUILD_DIR COUNTS_FILE   (writes "PASSED FAILED" to COUNTS_FILE)
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=$1 counts=$2
echo "0 1" >"$counts"

exe="$build_dir/src/lib/windows/corvantis-desktop.exe"
reader="$build_dir/src/lib/windows/tests/corvantis_dialog_reader.exe"
installer="$build_dir/corvantis-desktop-0.1.0-setup.exe"
run=tests/windows/wine-run.sh

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all
server_started=0
cleanup() {
  if [ "$server_started" = 1 ]; then
    wineserver -k >/dev/null 2>&1
    timeout 30 wineserver -w >/dev/null 2>&1
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if ! timeout 300 wineboot -i >"$scratch/wineboot.log" 2>&1; then
  echo "windows-shell: Wine could not create a prefix (wineboot -i failed):"
  cat "$scratch/wineboot.log"
  exit 1
fi
wineserver -p && server_started=1

passed=0 failed=0
pass() { echo "windows-shell $1: passed"; passed=$((passed + 1)); }
fail() { echo "windows-shell $1: FAILED: $2"; failed=$((failed + 1)); }

# A Windows folder of this prefix, and where it lies on this machine.
win_var() { "$run" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
appdata_win=$(win_var APPDATA)
localappdata_win=$(win_var LOCALAPPDATA)
data_dir="$(unix_path "$appdata_win")/com.arvelmont.corvantis-desktop"

# ---- the shell's own tests
log="$scratch/ctest.log"
ctest --test-dir "$build_dir" -L windows-shell --output-on-failure --timeout 120 2>&1 | tee "$log"
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\2/p' "$log" | tail -1)
bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
if [ -z "$total" ]; then
  fail ctest "CTest reported no result"
else
  passed=$((passed + total - bad))
  failed=$((failed + bad))
fi

# Starts the program in the background with the given arguments; its stderr goes to $1.
start_program() {
  local err=$1
  shift
  PATH="$scratch/bin:$PATH" "$run" "$exe" "$@" 2>"$err" &
  program_pid=$!
}
# Waits at most $2 seconds for background process $1; sets exit_status (124 on timeout).
wait_for() {
  local pid=$1 limit=$2 waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt "$limit" ]; do
    sleep 1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    exit_status=124
    return
  fi
  wait "$pid"
  exit_status=$?
}

# The browser Wine hands addresses to: records them instead of opening anything.
mkdir -p "$scratch/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$scratch" >"$scratch/bin/xdg-open"
chmod +x "$scratch/bin/xdg-open"

# ---- runtime missing: the window, the dialog and its link, then a failed start; a first start
# creates nothing
check_runtime_missing() {
  local name=runtime-missing err="$scratch/missing.err" dialog="$scratch/missing.dialog"
  rm -rf "$data_dir" "$scratch/opened"
  start_program "$err"
  # The dialog as the user sees it is kept with the tests' output.
  local shots="${CORVANTIS_SCREENSHOT_DIR:-build/screenshots}"
  mkdir -p "$shots"
  if ! "$run" "$reader" Error --owner --click-link --screenshot "$(winepath -w "$scratch/missing.bmp" 2>/dev/null | tr -d '\r')" \
    --enter >"$dialog.raw"; then
    fail $name "no dialog titled Error appeared"
    kill "$program_pid" 2>/dev/null
    return
  fi
  wait_for "$program_pid" 60
  local status=$exit_status
  tr -d '\r' <"$dialog.raw" >"$dialog"
  local url="https://developer.microsoft.com/microsoft-edge/webview2/#download"
  local problems=()
  grep -qxF "$(printf 'dialog\t0\tError')" "$dialog" || problems+=("title")
  grep -qP '^Static\t101\tCould not find the WebView2 Runtime\. ' "$dialog" || problems+=("text")
  grep -qF "$(printf 'SysLink\t102\t<a href="%s">Descargar Microsoft Edge WebView2 Runtime</a>' "$url")" \
    "$dialog" || problems+=("link")
  grep -qxF "$(printf 'Button\t1\tAceptar')" "$dialog" || problems+=("button")
  # Enter (pressed above) closes it: the focus starts on "Aceptar", not on the link.
  grep -qxF "$(printf 'focus\t1')" "$dialog" || problems+=("the focus is not on Aceptar")
  if [ -s "$scratch/missing.bmp" ]; then
    node tests/windows/bmp-to-png.mjs "$scratch/missing.bmp" "$shots/windows-runtime-missing.png" ||
      problems+=("the screenshot could not be converted")
  else
    problems+=("no screenshot of the dialog")
  fi
  # The window behind the dialog: its title, first size and minimum size (96 DPI here).
  grep -qxF "$(printf 'window\tCorvantis\t1040\t780')" "$dialog" || problems+=("window size")
  grep -qxF "$(printf 'shrunk\t620\t560')" "$dialog" || problems+=("minimum size")
  [ "$status" = 101 ] || problems+=("exit status $status")
  [ "$(tr -d '\r' <"$err")" = "No se pudo iniciar Corvantis: Could not find the WebView2 Runtime." ] ||
    problems+=("stderr: $(cat "$err")")
  for _ in $(seq 1 20); do [ -s "$scratch/opened" ] && break; sleep 0.5; done
  grep -qxF "$url" "$scratch/opened" 2>/dev/null || problems+=("the link opened: $(cat "$scratch/opened" 2>/dev/null)")
  [ ! -e "$data_dir" ] || problems+=("the data folder was created")
  if [ ${#problems[@]} -eq 0 ]; then pass $name; else
    fail $name "${problems[*]}"
    cat "$dialog"
  fi
}

# ---- an invalid store: exit 101 with the store's message, no window, the file untouched
check_invalid_store() {
  local name=invalid-store err="$scratch/invalid.err"
  rm -rf "$data_dir"
  mkdir -p "$data_dir"
  printf '{"version": 2, "accounts": ' >"$data_dir/activity-v2.json"
  cp "$data_dir/activity-v2.json" "$scratch/store.before"
  start_program "$err"
  wait_for "$program_pid" 60
  local status=$exit_status
  local problems=()
  [ "$status" = 101 ] || problems+=("exit status $status")
  # The store's own message (it names where the text ends), not some other start-up failure.
  grep -q '^No se pudo iniciar Corvantis: .*line 1, column 28' "$err" || problems+=("stderr: $(cat "$err")")
  [ "$(wc -l <"$err")" = 1 ] || problems+=("stderr has $(wc -l <"$err") lines")
  cmp -s "$data_dir/activity-v2.json" "$scratch/store.before" || problems+=("the store changed")
  [ ! -e "$data_dir/activity-v2.tmp" ] || problems+=("a temporary store was left")
  rm -rf "$data_dir"
  if [ ${#problems[@]} -eq 0 ]; then pass $name; else fail $name "${problems[*]}"; fi
}

# ---- a second start hands its link to the running program and ends
check_second_start() {
  local name=second-start
  rm -rf "$data_dir"
  start_program "$scratch/first.err"
  local first=$program_pid
  # The first start is running once its dialog is up (its setup has finished by then).
  if ! "$run" "$reader" Error >/dev/null; then
    fail $name "the first start showed no window"
    kill "$first" 2>/dev/null
    return
  fi
  start_program "$scratch/second.err" "corvantis-desktop://auth-callback?code=abc&sb_flow_id=1"
  wait_for "$program_pid" 60
  local second_status=$exit_status
  "$run" "$reader" Error --press-ok >/dev/null
  wait_for "$first" 60
  local first_status=$exit_status
  local problems=()
  [ "$second_status" = 0 ] || problems+=("second start: exit status $second_status")
  [ ! -s "$scratch/second.err" ] || problems+=("second start wrote: $(cat "$scratch/second.err")")
  [ "$first_status" = 101 ] || problems+=("first start: exit status $first_status")
  if [ ${#problems[@]} -eq 0 ]; then pass $name; else fail $name "${problems[*]}"; fi
}

# ---- the installer: exact registry entries, files, shortcut; the uninstaller removes them all
reg_value() { # KEY NAME ("" for the default value): prints the data, or nothing when absent
  local out
  if [ -z "$2" ]; then out=$("$run" reg query "$1" /ve 2>/dev/null); else
    out=$("$run" reg query "$1" /v "$2" 2>/dev/null)
  fi
  [ $? -eq 0 ] || return 1
  printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    \{0,1\}//p' | head -1
}
reg_key_exists() { "$run" reg query "$1" >/dev/null 2>&1; }

classes='HKCU\Software\Classes\corvantis-desktop'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.arvelmont.corvantis-desktop'
install_win="$localappdata_win\\Programs\\Corvantis"
shortcut="$(unix_path "$appdata_win")/Microsoft/Windows/Start Menu/Programs/Corvantis.lnk"

expect_reg() { # KEY NAME EXPECTED
  local got
  got=$(reg_value "$1" "$2") || { problems+=("missing $1 [$2]"); return; }
  [ "$got" = "$3" ] || problems+=("$1 [$2] is '$got', not '$3'")
}

uninstall_all() {
  "$run" "$install_win\\uninstall.exe" /S >/dev/null 2>&1
  # The uninstaller copies itself away and finishes in the background.
  for _ in $(seq 1 60); do
    reg_key_exists "$uninstall_key" || [ -e "$(unix_path "$install_win")" ] || break
    sleep 0.5
  done
}

check_installer() {
  local name=$1 autostart=$2
  shift 2
  local problems=()
  if [ ! -f "$installer" ]; then
    fail "$name" "the installer was not built (is nsis installed?)"
    return
  fi
  if ! "$run" "$installer" /S "$@" >/dev/null 2>&1; then
    fail "$name" "the silent install failed"
    return
  fi
  local exe_win="$install_win\\corvantis-desktop.exe"
  expect_reg "$classes" "" "URL:corvantis-desktop"
  expect_reg "$classes" "URL Protocol" ""
  expect_reg "$classes\\shell\\open\\command" "" "\"$exe_win\" \"%1\""
  if [ "$autostart" = on ]; then
    expect_reg "$run_key" Corvantis "\"$exe_win\""
  elif reg_value "$run_key" Corvantis >/dev/null; then
    problems+=("starts at sign-in although turned off")
  fi
  expect_reg "$uninstall_key" DisplayName "Corvantis"
  expect_reg "$uninstall_key" DisplayVersion "0.1.0"
  expect_reg "$uninstall_key" UninstallString "\"$install_win\\uninstall.exe\""
  local size
  size=$(reg_value "$uninstall_key" EstimatedSize)
  [ $((size)) -gt 1000 ] 2>/dev/null || problems+=("EstimatedSize is '$size'")
  local dir
  dir=$(unix_path "$install_win")
  for f in corvantis-desktop.exe WebView2Loader.dll uninstall.exe; do
    [ -f "$dir/$f" ] || problems+=("$f not installed")
  done
  [ -f "$shortcut" ] || problems+=("no Start-menu entry")

  uninstall_all
  for key in "$classes" "$uninstall_key"; do
    reg_key_exists "$key" && problems+=("$key left after uninstall")
  done
  reg_value "$run_key" Corvantis >/dev/null && problems+=("sign-in start left after uninstall")
  [ ! -e "$dir" ] || problems+=("install folder left after uninstall")
  [ ! -e "$shortcut" ] || problems+=("Start-menu entry left after uninstall")
  if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[*]}"; fi
}

# ---- while the program runs, a silent install or uninstall fails and changes nothing; a
# reinstall without autostart takes an earlier one's sign-in start away
check_installer_with_program_running() {
  local name=installer-while-running problems=()
  local dir
  dir=$(unix_path "$install_win")
  rm -rf "$data_dir"
  start_program "$scratch/running.err"
  local program=$program_pid
  if ! "$run" "$reader" Error >/dev/null; then
    fail $name "the program showed no window"
    kill "$program" 2>/dev/null
    return
  fi
  "$run" "$installer" /S >/dev/null 2>&1
  local status=$?
  [ "$status" = 2 ] || problems+=("silent install while running: exit status $status")
  reg_key_exists "$uninstall_key" && problems+=("the install registered itself while refused")
  [ ! -e "$dir" ] || problems+=("the install wrote files while refused")
  "$run" "$reader" Error --press-ok >/dev/null
  wait_for "$program" 60

  # A folder that needs an administrator is refused, silently with status 2.
  "$run" "$installer" /S '/D=C:\windows\Corvantis' >/dev/null 2>&1
  status=$?
  [ "$status" = 2 ] || problems+=("install under the Windows folder: exit status $status")
  reg_key_exists "$uninstall_key" && problems+=("the install under the Windows folder registered itself")

  if ! "$run" "$installer" /S >/dev/null 2>&1; then
    fail $name "the silent install failed"
    return
  fi
  start_program "$scratch/running2.err"
  program=$program_pid
  "$run" "$reader" Error >/dev/null
  # _?= runs the uninstaller in place, so that its own exit status comes back.
  "$run" "$install_win\\uninstall.exe" /S "_?=$install_win" >/dev/null 2>&1
  status=$?
  [ "$status" = 2 ] || problems+=("silent uninstall while running: exit status $status")
  reg_key_exists "$uninstall_key" || problems+=("the refused uninstall removed the registration")
  [ -f "$dir/corvantis-desktop.exe" ] || problems+=("the refused uninstall removed the program")
  "$run" "$reader" Error --press-ok >/dev/null
  wait_for "$program" 60

  # A reinstall with autostart off removes the sign-in start an earlier install wrote.
  reg_value "$run_key" Corvantis >/dev/null || problems+=("the first install did not start at sign-in")
  "$run" "$installer" /S /NOAUTOSTART >/dev/null 2>&1 || problems+=("the reinstall failed")
  reg_value "$run_key" Corvantis >/dev/null && problems+=("the reinstall left the sign-in start")
  uninstall_all
  [ ! -e "$dir" ] || problems+=("install folder left after uninstall")
  if [ ${#problems[@]} -eq 0 ]; then pass $name; else fail $name "${problems[*]}"; fi
}

# ---- signing with a throwaway certificate: the program, the uninstaller the installer packs
# (signed before packing: the installed copy carries the signature) and the installer
check_signing() {
  local name=signing problems=() dir="$scratch/signing"
  if ! command -v osslsigncode >/dev/null 2>&1; then
    fail $name "osslsigncode is not installed (make bootstrap)"
    return
  fi
  mkdir -p "$dir/program"
  openssl req -x509 -newkey rsa:2048 -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 2 -nodes \
    -subj "/CN=Corvantis test signer" >/dev/null 2>&1
  head -c 18 /dev/urandom | base64 | tr -d '\n' >"$dir/password"
  openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/signer.pfx" \
    -passout "file:$dir/password"
  cp "$exe" "$(dirname "$exe")/WebView2Loader.dll" "$dir/program/"
  local verify=(osslsigncode verify -CAfile "$dir/cert.pem" -in)
  "${verify[@]}" "$dir/program/corvantis-desktop.exe" >/dev/null 2>&1 &&
    problems+=("an unsigned program passed verification")
  export CORVANTIS_SIGN_PFX="$dir/signer.pfx" CORVANTIS_SIGN_PASSWORD_FILE="$dir/password"
  packaging/windows/sign.sh "$dir/program/corvantis-desktop.exe" || problems+=("signing the program failed")
  if ! makensis -V1 -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DPROGRAM_DIR="$dir/program" \
    -DOUTFILE="$dir/corvantis-desktop-0.1.0-setup.exe" -DSIGN_COMMAND="$PWD/packaging/windows/sign.sh" \
    packaging/windows/corvantis-desktop.nsi >"$dir/makensis.log" 2>&1; then
    problems+=("the signed installer was not built: $(tail -3 "$dir/makensis.log")")
  fi
  unset CORVANTIS_SIGN_PFX CORVANTIS_SIGN_PASSWORD_FILE
  "${verify[@]}" "$dir/program/corvantis-desktop.exe" >/dev/null 2>&1 || problems+=("the program is not signed")
  "${verify[@]}" "$dir/corvantis-desktop-0.1.0-setup.exe" >/dev/null 2>&1 || problems+=("the installer is not signed")
  if "$run" "$dir/corvantis-desktop-0.1.0-setup.exe" /S /NOAUTOSTART >/dev/null 2>&1; then
    local installed
    installed=$(unix_path "$install_win")
    "${verify[@]}" "$installed/uninstall.exe" >/dev/null 2>&1 || problems+=("the uninstaller is not signed")
    "${verify[@]}" "$installed/corvantis-desktop.exe" >/dev/null 2>&1 ||
      problems+=("the installed program is not signed")
    uninstall_all
  else
    problems+=("the signed installer failed to install")
  fi
  if [ ${#problems[@]} -eq 0 ]; then pass $name; else fail $name "${problems[*]}"; fi
}

if [ -f "$exe" ] && [ -f "$reader" ]; then
  check_runtime_missing
  check_invalid_store
  check_second_start
else
  fail program "corvantis-desktop.exe or the dialog reader was not built"
fi
check_installer installer on
check_installer installer-without-autostart off /NOAUTOSTART
if [ -f "$exe" ] && [ -f "$reader" ] && [ -f "$installer" ]; then
  check_installer_with_program_running
fi
[ -f "$exe" ] && check_signing

echo "$passed $failed" >"$counts"
[ "$failed" -eq 0 ]
