#!/usr/bin/env bash
# Builds the static Windows (mingw-w64) libraries the cross build links, from Debian's own
# source packages: OpenSSL, libcurl, SQLite, SQLiteCpp, cpp-httplib (a header) and
# GoogleTest (from /usr/src). Header-only libraries are linked in from /usr/include.
#
# The result lives outside any build tree, in a folder named after the source versions, so
# every clone on this machine reuses it. A second run only prints the folder.
# Usage: scripts/build-mingw-deps.sh      (prints the prefix folder on its last line)
# VANTORA_MINGW_CACHE moves the cache; VANTORA_MINGW_REFRESH=1 re-reads the archive's index.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VANTORA_MINGW_CACHE:-$HOME/.cache/vantora-mingw}
jobs=${VANTORA_BUILD_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
log() { echo "mingw-deps: $*" >&2; }

source "$root/scripts/lib/debian-sources.sh"

packages=(openssl curl sqlite3 sqlitecpp cpp-httplib)
declare -A chosen
key_text="compiler $($triple-g++-posix -dumpversion) googletest $(dpkg-query -W -f='${Version}' googletest)"
for p in "${packages[@]}"; do
  newest=$(versions "$p" | head -1)
  [ -n "$newest" ] || { log "no source package $p in the index"; exit 1; }
  chosen[$p]=$newest
  key_text+=" $p $newest"
done
key_text+=" script $(cat "$0" "$root/scripts/lib/debian-sources.sh" | sha256sum | cut -c1-12)"
key=$(echo "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  log "cached: $key_text"
  echo "$prefix"
  exit 0
fi

started=$SECONDS
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"

fetch() { fetch_source "$1" "${chosen[$1]}" "$work"; }

toolchain=$root/cmake/mingw-w64-posix.cmake
cmake_dep() { # cmake_dep SOURCE_DIR BUILD_DIR OPTIONS...
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVANTORA_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; exit 1; }
  cmake --build "$build" --parallel "$jobs" >>"$build.log" 2>&1 && cmake --install "$build" >>"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; exit 1; }
}

t=$SECONDS
fetch openssl
(cd "$src" && ./Configure mingw64 no-shared no-tests --prefix="$prefix" --libdir=lib \
  CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres >"$work/openssl.log" 2>&1 &&
  make -j"$jobs" build_libs >>"$work/openssl.log" 2>&1 && make install_dev >>"$work/openssl.log" 2>&1) ||
  { tail -40 "$work/openssl.log" >&2; exit 1; }
log "openssl ${chosen[openssl]}: $((SECONDS - t)) s"

t=$SECONDS
fetch sqlite3
mkdir -p "$work/sqlite-build"
# The amalgamation is made on the host (tclsh), then compiled for Windows.
(cd "$work/sqlite-build" && "$src/configure" --disable-tcl >"$work/sqlite.log" 2>&1 &&
  make sqlite3.c >>"$work/sqlite.log" 2>&1) || { tail -40 "$work/sqlite.log" >&2; exit 1; }
(cd "$work/sqlite-build" &&
  $triple-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_JSON1 -c sqlite3.c -o sqlite3.o && $triple-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
  cp sqlite3.h sqlite3ext.h "$prefix/include/")
log "sqlite3 ${chosen[sqlite3]}: $((SECONDS - t)) s"

t=$SECONDS
fetch curl
cmake_dep "$src" "$work/curl-build" -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF
log "curl ${chosen[curl]}: $((SECONDS - t)) s"

t=$SECONDS
fetch sqlitecpp
cmake_dep "$src" "$work/sqlitecpp-build" -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_RUN_CPPLINT=OFF \
  -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF \
  -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.a"
log "sqlitecpp ${chosen[sqlitecpp]}: $((SECONDS - t)) s"

t=$SECONDS
fetch cpp-httplib
cp "$src/httplib.h" "$prefix/include/"
cmake_dep /usr/src/googletest "$work/googletest-build" -DCMAKE_CXX_FLAGS=-Wno-error
log "cpp-httplib ${chosen[cpp-httplib]} and googletest: $((SECONDS - t)) s"

for dir in nlohmann CLI boost; do ln -sfn "/usr/include/$dir" "$prefix/include/$dir"; done
echo "$key_text" >"$prefix/VERSIONS"
touch "$prefix/.complete"
rm -rf "$work"
log "built in $((SECONDS - started)) s: $key_text"
echo "$prefix"
