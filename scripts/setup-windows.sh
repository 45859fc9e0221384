#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests need (mingw-w64, Wine, NSIS, autotools) and
# Debian's source index, so scripts/windows-deps.sh can fetch the libraries' Debian sources.
# Idempotent; run as root on Debian 12 after scripts/setup.sh.
set -euo pipefail

packages=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 nsis
  autoconf automake libtool dpkg-dev perl make ccache)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Debian's own archive, source side: the same suites the binary packages come from.
src_list=/etc/apt/sources.list.d/ombrax-deb-src.sources
need_update=""
if [ ! -e "$src_list" ]; then
  found=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    if grep -q '^Types:.*deb-src' "$f"; then found=1; fi
  done
  if [ -z "$found" ]; then
    # The same archives as the binary stanzas, with their source side.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      grep -q '^Types:.*\bdeb\b' "$f" && sed -n 's/^Types:.*/Types: deb-src/; /^Types:\|^URIs:\|^Suites:\|^Components:\|^Signed-By:\|^$/p' "$f"
    done >"$src_list.tmp"
    mv "$src_list.tmp" "$src_list"
    need_update=1
  fi
fi
if [ -n "$need_update" ] || [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
