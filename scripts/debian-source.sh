#!/usr/bin/env bash
# Downloads the source of one Debian package (the release this machine runs) into DEST and
# unpacks its upstream tarball there, with apt's ordinary client and a private index, so the
# system's apt configuration is left as it is. apt checks the files against the signed index.
#
# usage: debian-source.sh PACKAGE DEST     (prints the unpacked source folder)
set -euo pipefail
package=$1 dest=$2
mkdir -p "$dest/lists/partial" "$dest/cache/archives/partial"
. /etc/os-release
# The Debian archive this machine already uses, for its own release's main component.
uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(ORIGIN)' |
  awk -v rel="$VERSION_CODENAME" '$2 == rel && $3 == "main" && $4 == "Debian" { print $1; exit }')
if [ -z "$uri" ]; then
  echo "debian-source: no Debian archive for $VERSION_CODENAME is configured in apt" >&2
  exit 1
fi
echo "deb-src $uri $VERSION_CODENAME main" >"$dest/sources.list"
apt_opts=(-q -o "Dir::Etc::SourceList=$dest/sources.list" -o "Dir::Etc::SourceParts=$dest/none"
  -o "Dir::State::Lists=$dest/lists" -o "Dir::Cache=$dest/cache" -o APT::Sandbox::User=root)
[ "$(id -u)" -eq 0 ] || apt_opts+=(-o APT::Sandbox::User="$(id -un)")
apt-get "${apt_opts[@]}" update >"$dest/update.log" 2>&1 || { cat "$dest/update.log" >&2; exit 1; }
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only "$package" >"$dest/source.log" 2>&1) ||
  { cat "$dest/source.log" >&2; exit 1; }
orig=$(ls "$dest"/"${package}"_*.orig.tar.* | head -1)
mkdir -p "$dest/src"
tar -xf "$orig" -C "$dest/src"
ls -d "$dest"/src/*/ | head -1
