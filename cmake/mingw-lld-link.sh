#!/usr/bin/env bash
# Links a MinGW-w64 program with LLVM's lld instead of GNU ld, which takes 4 to 20 seconds for
# each of our statically linked test programs where lld takes under one.
#
# The cross compiler's driver is built to run its own GNU ld and ignores -fuse-ld=lld, so this
# script (CMake's linker launcher for the cross build, see mingw-w64-x86_64.cmake) asks the
# driver which linker command it would run (-###) and runs that command with lld: the driver
# still decides the start-up objects, the search paths and the libraries for every flag given.
#
# usage: mingw-lld-link.sh COMPILER ARGS...   (the link command CMake would have run)
set -euo pipefail

lld=${CORVANTIS_MINGW_LLD:-ld.lld}

# The driver hands the linker its arguments in a temporary response file when it was given
# one, and -### deletes that file before anyone reads it: the build's own response files are
# spelled out here first (xargs reads their quoting).
driver=()
for arg in "$@"; do
  if [[ $arg == @?* && -f ${arg#@} ]]; then
    while IFS= read -r -d '' word; do driver+=("$word"); done < <(xargs -a "${arg#@}" printf '%s\0')
  else
    driver+=("$arg")
  fi
done

plan=$("${driver[@]}" -### 2>&1) || {
  printf '%s\n' "$plan" >&2
  exit 1
}
line=$(printf '%s\n' "$plan" | grep -m1 '/collect2 ') || {
  echo "mingw-lld-link: the compiler driver named no linker command:" >&2
  printf '%s\n' "$plan" >&2
  exit 1
}

words=()
while IFS= read -r -d '' word; do words+=("$word"); done < <(printf '%s' "$line" | xargs printf '%s\0')

# collect2's own options (GCC's link-time optimisation plugin) are not the linker's.
linker=()
skip=0
for word in "${words[@]:1}"; do
  if [ "$skip" = 1 ]; then
    skip=0
    continue
  fi
  case $word in
    -plugin) skip=1 ;;
    -plugin-opt=*) ;;
    *) linker+=("$word") ;;
  esac
done
exec "$lld" "${linker[@]}"
