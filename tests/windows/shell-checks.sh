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
  local problems=()
  # The dialog as the user sees it is kept with the tests' output.
  local shots="${CORVANTIS_SCREENSHOT_DIR:-build/screenshots}"
  mkdir -p "$shots"
  if ! "$run" "$reader" Error >/dev/null; then
    fail $name "no dialog titled Error appeared"
    kill "$program_pid" 2>/dev/null
    return
  fi
  "$run" "$reader" --mutex "$running_mark"
  local mark_while_running=$?
  "$run" "$reader" Error --owner --click-link --screenshot "$(winepath -w "$scratch/missing.bmp" 2>/dev/null | tr -d '\r')" \
    --enter >"$dialog.raw"
  wait_for "$program_pid" 60
  local status=$exit_status
  # The mark the installer looks for lives exactly as long as the program.
  [ "$mark_while_running" = 0 ] || problems+=("no running mark while the program ran")
  "$run" "$reader" --mutex "$running_mark" && problems+=("the running mark outlived the program")
  tr -d '\r' <"$dialog.raw" >"$dialog"
  local url="https://developer.microsoft.com/microsoft-edge/webview2/#download"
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

# ---- an invalid store: exit 101 with the store's message on standard error and in a box, the
# file untouched
check_invalid_store() {
  local name=invalid-store err="$scratch/invalid.err"
  rm -rf "$data_dir"
  mkdir -p "$data_dir"
  printf '{"version": 2, "accounts": ' >"$data_dir/activity-v2.json"
  cp "$data_dir/activity-v2.json" "$scratch/store.before"
  start_program "$err"
  local problems=()
  # A windowed program's standard error is seen by no one: the message comes in a box too.
  if "$run" "$reader" Corvantis --press-ok >"$scratch/invalid.box.raw"; then
    tr -d '\r' <"$scratch/invalid.box.raw" | grep -q '^Static	.*	No se pudo iniciar Corvantis: .*line 1, column 28' ||
      problems+=("the box says: $(tr -d '\r' <"$scratch/invalid.box.raw" | grep Static)")
  else
    problems+=("no message box")
  fi
  wait_for "$program_pid" 60
  local status=$exit_status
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

running_mark='Local\com.arvelmont.corvantis-desktop.running'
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

# The documented silent uninstall: it returns once it has finished, with its status. Only
# uninstall.exe itself may go a moment later: Wine, unlike Windows, cannot move a running
# program out of the folder, so it is removed once it has ended.
uninstall_all() {
  "$run" "$install_win\\uninstall.exe" /S >/dev/null 2>&1
  local status=$? folder
  folder=$(unix_path "$install_win")
  for _ in $(seq 1 20); do
    [ -e "$folder" ] || break
    [ "$(ls -A "$folder")" = uninstall.exe ] || break
    sleep 0.5
  done
  return $status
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
  local status=$?
  [ "$status" = 0 ] || problems+=("uninstall.exe /S: exit status $status")
  # Checked at once: the uninstall has finished when the command returns.
  for key in "$classes" "$uninstall_key"; do
    reg_key_exists "$key" && problems+=("$key left after uninstall")
  done
  reg_value "$run_key" Corvantis >/dev/null && problems+=("sign-in start left after uninstall")
  [ ! -e "$dir" ] || problems+=("install folder left after uninstall")
  [ ! -e "$shortcut" ] || problems+=("Start-menu entry left after uninstall")
  if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[*]}"; fi
}

# ---- while the program runs (or starts), a silent install or uninstall fails and changes
# nothing; folders that need an administrator are refused; a reinstall changes the sign-in
# start only once its files are in place, and without autostart takes an earlier one's away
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

  # A program still starting (its mark, no window yet) counts as running.
  # The holder says when it has the mark, and is ended as soon as the install has returned.
  "$run" "$reader" --hold-mutex "$running_mark" 120 >"$scratch/holder.out" 2>/dev/null &
  local holder=$!
  for _ in $(seq 1 120); do
    grep -q held "$scratch/holder.out" && break
    sleep 0.5
  done
  if grep -q held "$scratch/holder.out"; then
    "$run" "$installer" /S >/dev/null 2>&1
    status=$?
    [ "$status" = 2 ] || problems+=("silent install while the program starts: exit status $status")
    [ ! -e "$dir" ] || problems+=("the install wrote files while the program started")
  else
    problems+=("the mark of a program starting was not taken")
  fi
  kill -9 "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null

  # A folder that needs an administrator is refused, silently with status 2.
  # /D= takes the rest of the command line unquoted, spaces and all: through cmd, which passes
  # it on as written.
  local folder c_drive
  c_drive=$(unix_path 'C:\')
  cp "$installer" "$c_drive/corvantis-setup.exe"
  # A refused install changes nothing, so one that Wine itself failed to start (its client lost
  # its server) is run once more, as CTest's tests are; what it wrote goes into the message.
  for folder in 'C:\windows\Corvantis' 'C:\Program Files\Corvantis' \
    'C:\Program Files (x86)\Corvantis' 'C:\users\..\Program Files (x86)\Corvantis'; do
    tests/windows/ctest-wine-run.sh cmd /c "C:\corvantis-setup.exe /S /D=$folder" >"$scratch/refused.out" 2>&1
    status=$?
    [ "$status" = 2 ] ||
      problems+=("install into $folder: exit status $status ($(tr -d '\r' <"$scratch/refused.out" | tail -3 | tr '\n' ' '))")
  done
  rm -f "$c_drive/corvantis-setup.exe"
  reg_key_exists "$uninstall_key" && problems+=("a refused install registered itself")

  if ! "$run" "$installer" /S >/dev/null 2>&1; then
    fail $name "the silent install failed"
    return
  fi
  start_program "$scratch/running2.err"
  program=$program_pid
  "$run" "$reader" Error >/dev/null
  # The documented command and the in-place form (_?=) both report the refusal.
  "$run" "$install_win\\uninstall.exe" /S >/dev/null 2>&1
  status=$?
  [ "$status" = 2 ] || problems+=("uninstall.exe /S while running: exit status $status")
  "$run" "$install_win\\uninstall.exe" /S "_?=$install_win" >/dev/null 2>&1
  status=$?
  [ "$status" = 2 ] || problems+=("uninstall.exe /S _?= while running: exit status $status")
  sleep 2
  reg_key_exists "$uninstall_key" || problems+=("the refused uninstall removed the registration")
  [ -f "$dir/corvantis-desktop.exe" ] || problems+=("the refused uninstall removed the program")
  "$run" "$reader" Error --press-ok >/dev/null
  wait_for "$program" 60

  # A reinstall whose copy fails leaves the earlier version starting at sign-in.
  reg_value "$run_key" Corvantis >/dev/null || problems+=("the first install did not start at sign-in")
  rm -f "$dir/WebView2Loader.dll"
  mkdir "$dir/WebView2Loader.dll"
  "$run" "$installer" /S /NOAUTOSTART >/dev/null 2>&1 && problems+=("a reinstall whose copy failed succeeded")
  reg_value "$run_key" Corvantis >/dev/null || problems+=("a failed reinstall removed the sign-in start")
  rmdir "$dir/WebView2Loader.dll"
  # A reinstall with autostart off removes the sign-in start an earlier install wrote.
  "$run" "$installer" /S /NOAUTOSTART >/dev/null 2>&1 || problems+=("the reinstall failed")
  reg_value "$run_key" Corvantis >/dev/null && problems+=("the reinstall left the sign-in start")
  uninstall_all || problems+=("uninstall.exe /S failed")
  [ ! -e "$dir" ] || problems+=("install folder left after uninstall: $(ls "$dir")")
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
    "${verify[@]}" "$installed/uninstall-steps.exe" >/dev/null 2>&1 ||
      problems+=("the uninstall steps are not signed")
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
