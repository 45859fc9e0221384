#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build from Debian's own source packages,
# the same versions the Linux build uses: OpenSSL (libcrypto, libssl), libcurl (HTTP and HTTPS only),
# libsodium, zstd (libzstd), GoogleTest, and nlohmann-json (headers).  Each library is cached once per
# Debian version under $OMBRAX_WINDOWS_DEPS_CACHE (default /var/cache/ombrax/windows-deps); "current" is
# a prefix that links them all and is what the Windows build is pointed at.  Prints that prefix.
# Run as root after scripts/setup.sh and scripts/setup-windows.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${OMBRAX_WINDOWS_DEPS_CACHE:-/var/cache/ombrax/windows-deps}"
host=x86_64-w64-mingw32
jobs="${OMBRAX_DEPS_JOBS:-2}"
mkdir -p "$cache"

source_versions() {  # source_versions SOURCE LINUX-PACKAGE: candidate versions, best first
  # The Debian source version behind the installed Linux package first; when the archive has moved
  # on past it (a security update), the versions it serves, newest first.
  local installed
  installed="$(dpkg-query -W -f='${source:Version}' "$2")"
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
    while read -r v; do
      if [ "$v" = "$installed" ]; then echo "0 $v"; else echo "1 $v"; fi
    done | sort -k1,1n -k2,2Vr | cut -d' ' -f2
}

fetch() {  # fetch SOURCE VERSION DIR: unpacks Debian's source package with its patches into DIR
  local src="$1" ver="$2" dir="$3"
  rm -rf "$dir"; mkdir -p "$dir"
  (cd "$dir" && apt-get -o APT::Sandbox::User=root source -qq "$src=$ver" >/dev/null 2>&1) || return 1
  find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$src-*" | head -1
}

build_openssl() {  # $1 = source tree, $2 = prefix
  (cd "$1" && ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$2" --libdir=lib \
      no-shared no-tests no-engine no-legacy no-module no-dso >/dev/null &&
    make -j"$jobs" CC=$host-gcc-posix build_libs >/dev/null && make install_dev >/dev/null)
}

build_sodium() {
  (cd "$1" && autoreconf -fi >/dev/null 2>&1 &&
    ./configure --host=$host CC=$host-gcc-posix --prefix="$2" --disable-shared --enable-static \
      --disable-dependency-tracking >/dev/null &&
    make -j"$jobs" >/dev/null && make install >/dev/null)
}

build_curl() {  # $3 = the OpenSSL prefix
  (cd "$1" && autoreconf -fi >/dev/null 2>&1 &&
    ./configure --host=$host CC=$host-gcc-posix --prefix="$2" --disable-shared --enable-static \
      --with-openssl="$3" --disable-dependency-tracking --disable-manual --disable-ldap --disable-ldaps \
      --disable-ftp --disable-file --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
      --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
      --disable-ntlm --disable-alt-svc --disable-hsts --without-zlib --without-brotli --without-zstd \
      --without-libpsl --without-libidn2 --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
      --without-librtmp --without-libssh2 --without-libgsasl >/dev/null &&
    make -j"$jobs" -C lib >/dev/null && make -C lib install >/dev/null && make -C include install >/dev/null &&
    make install-pkgconfigDATA >/dev/null)
}

build_zstd() {  # the static library and its headers only; no assembly (it is written for ELF)
  make -C "$1/lib" -j"$jobs" CC=$host-gcc-posix AR=$host-ar CPPFLAGS=-DZSTD_DISABLE_ASM libzstd.a >/dev/null
  mkdir -p "$2/lib" "$2/include"
  cp "$1/lib/libzstd.a" "$2/lib/"
  cp "$1/lib/zstd.h" "$1/lib/zstd_errors.h" "$1/lib/zdict.h" "$2/include/"
}

build_gtest() {
  cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$2" -DBUILD_GMOCK=ON >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" cmake --build "$1/build" >/dev/null
  cmake --install "$1/build" >/dev/null
}

# deps: NAME SOURCE-PACKAGE LINUX-PACKAGE BUILDER
libs=(
  "openssl openssl libssl-dev build_openssl"
  "libsodium libsodium libsodium-dev build_sodium"
  "curl curl libcurl4-openssl-dev build_curl"
  "zstd libzstd libzstd-dev build_zstd"
  "googletest googletest libgtest-dev build_gtest"
)
current="$cache/current"
rm -rf "$current.new"; mkdir -p "$current.new"
openssl_prefix=""
for entry in "${libs[@]}"; do
  read -r name src pkg builder <<<"$entry"
  prefix=""
  for ver in $(source_versions "$src" "$pkg"); do
    if [ -e "$cache/$name-$ver/.built" ]; then prefix="$cache/$name-$ver"; break; fi
    work="$(mktemp -d /tmp/ombrax-windeps-XXXXXX)"
    if ! tree="$(fetch "$src" "$ver" "$work")"; then
      echo "windows-deps: Debian's source of $src $ver cannot be fetched; trying the next" >&2
      rm -rf "$work"; continue
    fi
    start=$SECONDS
    prefix="$cache/$name-$ver"
    rm -rf "$prefix"
    "$builder" "$tree" "$prefix" "$openssl_prefix"
    touch "$prefix/.built"
    rm -rf "$work"
    echo "windows-deps: built $name $ver in $((SECONDS - start)) s" >&2
    break
  done
  [ -n "$prefix" ] || { echo "windows-deps: no Debian source of $src could be fetched" >&2; exit 1; }
  [ "$name" = openssl ] && openssl_prefix="$prefix"
  cp -rs --remove-destination "$prefix"/. "$current.new"/
done

# nlohmann-json: headers only, taken from Debian's Linux package (the same files on both systems).
json_ver="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
mkdir -p "$current.new/include"
cp -r /usr/include/nlohmann "$current.new/include/"
echo "$json_ver" >"$current.new/include/nlohmann/.debian-version"

rm -rf "$current"; mv "$current.new" "$current"
echo "$current"
