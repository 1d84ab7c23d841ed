#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own (made on first use).
# Usage: scripts/wine-run.sh PREFIX_DIR PROGRAM.exe [ARGS...]  (CTest's emulator for the cross build)
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
shift
# A test program finds the cross compiler's C++ runtime, and VANTORA_WINE_DLL_DIRS (Unix folders,
# colon-separated: Qt's), on WINEPATH; an installed program has them in "_internal".
dll_dirs=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
dll_dirs+=:$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
[ -n "${VANTORA_WINE_DLL_DIRS:-}" ] && dll_dirs+=:$VANTORA_WINE_DLL_DIRS
WINEPATH=""
IFS=: read -ra dirs <<<"$dll_dirs"
for dir in "${dirs[@]}"; do WINEPATH+="${WINEPATH:+;}Z:${dir//\//\\}"; done
export WINEPATH
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
      /usr/lib/wine/wineserver -w
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
