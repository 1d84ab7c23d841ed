#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own (made on first use).
# Usage: scripts/wine-run.sh PREFIX_DIR PROGRAM.exe [ARGS...]  (CTest's emulator for the cross build)
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
shift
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
