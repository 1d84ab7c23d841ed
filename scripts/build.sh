#!/usr/bin/env bash
# Configures (once) and builds incrementally. Usage: scripts/build.sh [BUILD_DIR] [extra cmake -D options]
# VANTORA_BUILD_TARGETS="a b" builds only those targets (and what they need).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
# Paths under the repository are hashed relative to it, so a clone elsewhere (CI) reuses
# what another checkout compiled.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
else
  # Always re-run: new folders are picked up by existence checks, not by file changes.
  cmake -S "$root" -B "$build" "$@" >/dev/null
fi
targets=()
for t in ${VANTORA_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "${VANTORA_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
