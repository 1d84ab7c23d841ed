#!/usr/bin/env bash
# Sets up and runs every test: the full build, the core built without Qt, and the
# compile check of the Windows platform sources. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# Tests need no debugger's symbols; without them the build folders are a tenth of the size.
export VANTORA_DEBUG_INFO=${VANTORA_DEBUG_INFO:-none}

echo "== full build"
"$root/scripts/build.sh" "$root/build" -DVANTORA_WERROR=$werror -DVANTORA_DEBUG_INFO=$VANTORA_DEBUG_INFO
(cd "$root/build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@")

echo "== core without the interface"
"$root/scripts/build.sh" "$root/build-core" -DVANTORA_WITH_UI=OFF -DVANTORA_BUILD_BENCH=OFF -DVANTORA_WERROR=$werror \
  -DVANTORA_DEBUG_INFO=$VANTORA_DEBUG_INFO
(cd "$root/build-core" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300 -L unit "$@")

echo "== Windows platform sources (compile only)"
"$root/scripts/check-windows-sources.sh"
