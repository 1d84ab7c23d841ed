#!/usr/bin/env bash
# The Windows stage: everything cross-built for Windows (mingw-w64) and its tests run under Wine,
# in a Wine prefix of the build folder's own; then the installer of versions N and N+1 end to
# end (tests/demo/windows_install_demo.sh). When Qt for Windows is not built within
# VANTORA_QT_BUILD_BUDGET seconds, the stage tests the core without the interface, and its last
# line says so; the next run goes on with Qt's build.
# Usage: scripts/test-windows-cross.sh [BUILD_DIR] [ctest args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows-cross}")
shift || true
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
source "$root/scripts/lib/windows-build.sh"

t=$SECONDS
status=0
windows_configure_args || status=$?
[ $status = 0 ] || [ $status = 3 ] || exit $status
echo "windows-cross: dependencies ready in $((SECONDS - t)) s (Qt: ${windows_qt:-not yet})"

export WINEPREFIX=$build/wine WINEDEBUG=-all
if [ -n "$windows_qt" ]; then
  export VANTORA_WINE_DLL_DIRS=$windows_qt/bin
  # The offscreen platform of the widget tests draws with FreeType from this folder. Wine keeps
  # the build machine's QT_* variables to itself and passes WINEQT_* on as QT_*.
  export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\opentype\noto'
fi
# One Wine server for the whole run instead of one per test process; stopped at the end.
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$build"
"$root/scripts/wine-run.sh" "$WINEPREFIX" cmd /c exit
/usr/lib/wine/wineserver -p || true  # fails only when the server of this prefix already runs

windows_forget_old_libraries "$build"
"$root/scripts/build.sh" "$build" "${windows_args[@]}" -DVANTORA_WERROR=$werror \
  -DVANTORA_HOST_BUILD_DIR="$(realpath -m "${BUILD_DIR:-$root/build}")" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$WINEPREFIX"
# Under parallel load Wine 8 now and then leaves a finished test process waiting on its server
# (all threads in server calls, seen after "[  PASSED  ]"); such a test gets one more run. A test
# that fails, or hangs twice, still fails the stage.
(cd "$build" && ctest --output-on-failure --parallel "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --timeout 300 \
  --repeat after-timeout:2 "$@")
if [ -z "$windows_qt" ]; then
  echo "windows-cross: ran the core's tests only; Qt for Windows is not built yet, the next run goes on with it"
  exit 0
fi

# Versions N and N+1 of the installer; N+1 differs in the updater and inside "_internal".
t=$SECONDS
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
next=${version%.*}.$(( ${version##*.} + 1 ))
setup_n=$("$root/scripts/package-windows.sh" "$root/build-windows-package" "$version" -DVANTORA_WERROR=$werror | tail -1)
setup_next=$("$root/scripts/package-windows.sh" "$root/build-windows-package-next" "$next" -DVANTORA_WERROR=$werror |
  tail -1)
echo "windows-cross: installers built in $((SECONDS - t)) s"
/usr/lib/wine/wineserver -k 2>/dev/null || true
"$root/tests/demo/windows_install_demo.sh" "$setup_n" "$version" "$setup_next" "$next"
echo "windows-cross: ran the core's and the widgets' tests and the installer end to end"
