#!/usr/bin/env bash
# Cross-builds the core for Windows (mingw-w64) and runs its tests under Wine, in a Wine
# prefix of the build folder's own. Usage: scripts/test-windows-cross.sh [BUILD_DIR] [ctest args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows-cross}
shift || true
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

t=$SECONDS
prefix=$("$root/scripts/build-mingw-deps.sh" | tail -1)
echo "windows-cross: dependencies ready in $((SECONDS - t)) s ($prefix)"

export WINEPREFIX=$build/wine WINEDEBUG=-all
# One Wine server for the whole run instead of one per test process; stopped at the end.
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$build"
"$root/scripts/wine-run.sh" "$WINEPREFIX" cmd /c exit
/usr/lib/wine/wineserver -p || true  # fails only when the server of this prefix already runs

# GCC 12 reports a false -Wrestrict inside std::string at -O2; it stays a warning.
"$root/scripts/build.sh" "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
  -DVANTORA_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DVANTORA_WITH_UI=OFF \
  -DVANTORA_BUILD_BENCH=OFF -DVANTORA_WERROR=$werror -DCMAKE_CXX_FLAGS=-Wno-error=restrict \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$WINEPREFIX"
# Under parallel load Wine 8 now and then leaves a finished test process waiting on its server
# (all threads in server calls, seen after "[  PASSED  ]"); such a test gets one more run. A test
# that fails, or hangs twice, still fails the stage.
(cd "$build" && ctest --output-on-failure --parallel "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --timeout 300 \
  --repeat after-timeout:2 "$@")
