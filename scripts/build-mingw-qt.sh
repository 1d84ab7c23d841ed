#!/usr/bin/env bash
# Builds Qt for Windows (mingw-w64, shared libraries) from Debian's source of the Qt version the
# Linux build uses, with the installed host Qt as the host tools (moc, rcc, uic). Only what the
# two programs and their tests use: Core, Gui, Widgets, Test, the Windows and offscreen platform
# plugins, PNG (built in) and the ICO plugin.
#
# Cached like scripts/build-mingw-deps.sh: the prefix is named after the source version, the
# compiler and this script. The build folder is kept until the prefix is complete, so a build
# cut short by VANTORA_QT_BUILD_BUDGET (seconds) goes on where it stopped at the next run.
# Usage: scripts/build-mingw-qt.sh   (prints the prefix on its last line; exit 3 = not finished)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VANTORA_MINGW_CACHE:-$HOME/.cache/vantora-mingw}
jobs=${VANTORA_BUILD_JOBS:-$(nproc)}
budget=${VANTORA_QT_BUILD_BUDGET:-0}
triple=x86_64-w64-mingw32
log() { echo "mingw-qt: $*" >&2; }

source "$root/scripts/lib/debian-sources.sh"

host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
versions qt6-base | grep -qxF "$host_version" ||
  { log "the index has no source of qt6-base $host_version (the host Qt)"; exit 1; }
key_text="compiler $($triple-g++-posix -dumpversion) qt6-base $host_version"
key_text+=" script $(cat "$0" "$root/scripts/lib/debian-sources.sh" | sha256sum | cut -c1-12)"
key=$(echo "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/qt-$key
if [ -f "$prefix/.complete" ]; then
  log "cached: $key_text"
  echo "$prefix"
  exit 0
fi

started=$SECONDS
work=$cache/qt-work-$key
mkdir -p "$work"
if [ ! -f "$work/.unpacked" ]; then
  rm -rf "$work"/* "$prefix"
  fetch_source qt6-base "$host_version" "$work"
  ln -sfn "$src" "$work/src"
  touch "$work/.unpacked"
fi

# Qt's own toolchain: shared C++ runtime (the programs deploy it into _internal).
cat >"$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

build=$work/build
if [ ! -f "$build/build.ninja" ]; then
  # Everything the programs do not use is off: fewer files to build, and nothing from the
  # system is picked up by chance (every third-party library is Qt's bundled copy). OpenGL stays:
  # the Windows platform plugin of this version does not build without it; FreeType too: the
  # offscreen plugin of the widget tests draws with it.
  off=(sql network dbus vulkan printsupport concurrent xml direct2d fontconfig
    directwrite3 harfbuzz glib icu tabletevent sessionmanager jpeg gif system_zlib system_png system_pcre2
    system_doubleconversion sql_sqlite imageformat_ppm imageformat_xbm
    movie pdf cups)
  # PCRE2's JIT keeps a stack per thread in a thread_local whose destructor, in a mingw DLL,
  # crashes the thread that ends (seen at the client's first start); the interpreter is enough.
  opts=()
  for f in "${off[@]}"; do opts+=("-DFEATURE_$f=OFF"); done
  cmake -S "$work/src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_GENERATE_SBOM=OFF \
    -DINPUT_openssl=no "${opts[@]}" -DCMAKE_C_FLAGS=-DPCRE2_DISABLE_JIT >"$work/configure.log" 2>&1 ||
    { tail -60 "$work/configure.log" >&2; rm -rf "$build"; exit 1; }
fi

run=(cmake --build "$build" --parallel "$jobs")
if [ "$budget" -gt 0 ]; then
  set +e
  timeout "$budget" "${run[@]}" >>"$work/build.log" 2>&1
  rc=$?
  set -e
  if [ $rc = 124 ]; then
    log "not finished within $budget s ($(ninja -C "$build" -n 2>/dev/null | grep -c '^\[' || true) steps left); the next run goes on from here"
    exit 3
  fi
  [ $rc = 0 ] || { tail -60 "$work/build.log" >&2; exit 1; }
else
  "${run[@]}" >>"$work/build.log" 2>&1 || { tail -60 "$work/build.log" >&2; exit 1; }
fi
cmake --install "$build" >"$work/install.log" 2>&1 || { tail -40 "$work/install.log" >&2; exit 1; }
# The toolkit's Chinese texts are platform-independent: Debian's translations package.
mkdir -p "$prefix/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$prefix/translations/"
echo "$key_text" >"$prefix/VERSIONS"
touch "$prefix/.complete"
rm -rf "$work"
log "built in $((SECONDS - started)) s: $key_text"
echo "$prefix"
