#!/usr/bin/env bash
# Drives corvantis-replay through one script and compares its answers, and the store file it
# leaves, with the expected ones. The replay program may be native or a Windows build run
# through Wine, so the comparison ignores what legitimately differs between runs and systems:
#   - "{{TOKEN}}" in the script stands for the token the last begin_capture_context returned,
#     "{{SESSION}}" for the id of the newest session the last get_completed_sessions listed;
#   - session ids, the context token and the system's description of an injected save failure
#     are masked; Windows line ends are dropped.
#
# usage: replay-check.sh SCRIPT.jsonl EXPECTED_DIR WORK_DIR STORE_ARG -- REPLAY_COMMAND...
#   EXPECTED_DIR holds <script name>.out and <script name>.store.json
#   STORE_ARG is WORK_DIR/activity-v2.json as the replay program must see it (for Wine, a Z:\ path)
#   REGENERATE=1 writes the expected files instead of comparing.
set -uo pipefail

script=$1 expected_dir=$2 work=$3 store_arg=$4
shift 5
name=$(basename "$script" .jsonl)
mkdir -p "$work"
out="$work/$name.out"
rm -f "$work/activity-v2.json" "$work/activity-v2.tmp"
: > "$out"

coproc REPLAY { "$@" "$store_arg" 2>"$work/$name.stderr"; }
token="" session=""
while IFS= read -r line || [ -n "$line" ]; do
  line=${line//\{\{TOKEN\}\}/$token}
  line=${line//\{\{SESSION\}\}/$session}
  printf '%s\n' "$line" >&"${REPLAY[1]}"
  if ! IFS= read -r -t 60 reply <&"${REPLAY[0]}"; then
    echo "replay-check: no answer to: $line" >&2
    cat "$work/$name.stderr" >&2
    exit 1
  fi
  reply=${reply%$'\r'}
  case "$line" in
    *'"begin_capture_context"'*)
      token=$(sed -n 's/^{"ok":"\([^"]*\)"}$/\1/p' <<<"$reply") ;;
    *'"get_completed_sessions"'*)
      session=$(sed -n 's/^{"ok":\[{"id":"\([^"]*\)".*/\1/p' <<<"$reply") ;;
  esac
  printf '%s\n' "$reply" >>"$out"
done <"$script"
exec {REPLAY[1]}>&-
wait "$REPLAY_PID" 2>/dev/null

mask() {
  local t=$token
  sed -e 's/"id":"[0-9a-f-]\{36\}"/"id":"<id>"/g' \
      -e "s/${t:-<no token>}/<token>/g" \
      -e 's/\(No se pudo guardar la actividad local: \)[^"]*\((os error [0-9-]*)\)/\1<cause> \2/g' \
      -e 's/\r$//'
}

store_file="$work/activity-v2.json"
mask <"$out" >"$work/$name.masked.out"
if [ -f "$store_file" ]; then
  mask <"$store_file" >"$work/$name.masked.store.json"
else
  echo "(no store file)" >"$work/$name.masked.store.json"
fi

if [ "${REGENERATE:-0}" = 1 ]; then
  cp "$work/$name.masked.out" "$expected_dir/$name.out"
  cp "$work/$name.masked.store.json" "$expected_dir/$name.store.json"
  echo "replay-check: wrote expected files for $name"
  exit 0
fi

status=0
diff -u "$expected_dir/$name.out" "$work/$name.masked.out" || status=1
diff -u "$expected_dir/$name.store.json" "$work/$name.masked.store.json" || status=1
exit $status
