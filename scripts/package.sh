#!/usr/bin/env bash
# Builds the packaged programs and their packages: the install tree, a .tar.gz and a .deb.
# Usage: scripts/package.sh [BUILD_DIR] [VERSION] [CMAKE_OPTION...]   (default build-package and the
# tree's version). The build folder sits beside build/ so that the compiler cache serves both; a
# caller whose build has other warning options passes them, or nothing would come from the cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}
options=(-DVANTORA_PACKAGED_BUILD=ON -DVANTORA_BUILD_TESTS=OFF -DVANTORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DVANTORA_DEBUG_INFO=${VANTORA_DEBUG_INFO:-full}")
[ -n "${2:-}" ] && options+=("-DVANTORA_VERSION=$2")
options+=("${@:3}")
"$root/scripts/install-deps.sh" >/dev/null
"$root/scripts/build.sh" "$build" "${options[@]}"
rm -rf "$build/install"
cmake --install "$build" --prefix "$build/install" --strip >/dev/null
(cd "$build" && cpack >/dev/null)
ls "$build"/vantora-client-*.tar.gz "$build"/vantora-client-*.deb
