#!/usr/bin/env bash
# Signs one Windows program file in place (Authenticode, SHA-256) with osslsigncode, so that
# SmartScreen and Smart App Control know its publisher. The build calls it for the program, the
# uninstaller (before the installer packs it) and the installer.
#
#   CORVANTIS_SIGN_PFX=<certificate.pfx> [CORVANTIS_SIGN_PASSWORD_FILE=<file>]
#   [CORVANTIS_SIGN_TIMESTAMP_URL=<RFC 3161 server>] sign.sh FILE
#
# The password is read from its file by osslsigncode; it never appears on a command line.
set -euo pipefail
file=$1
: "${CORVANTIS_SIGN_PFX:?CORVANTIS_SIGN_PFX names no certificate}"
args=(sign -pkcs12 "$CORVANTIS_SIGN_PFX" -h sha256 -n Corvantis)
if [ -n "${CORVANTIS_SIGN_PASSWORD_FILE:-}" ]; then args+=(-readpass "$CORVANTIS_SIGN_PASSWORD_FILE"); fi
if [ -n "${CORVANTIS_SIGN_TIMESTAMP_URL:-}" ]; then args+=(-ts "$CORVANTIS_SIGN_TIMESTAMP_URL"); fi
rm -f "$file.signed"
osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null
mv -f "$file.signed" "$file"
