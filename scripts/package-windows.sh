#!/usr/bin/env bash
# Cross-builds the packaged Windows programs and their installer VantoraSetup-<version>.exe:
# the install tree of `cmake --install` (the same tree tools/release-publish publishes) and
# NSIS over it. Usage: scripts/package-windows.sh [BUILD_DIR] [VERSION] [CMAKE_OPTION...]
# (options such as the tests' build's -DVANTORA_WERROR, so the compiler cache serves both)
# Prints the installer's path on its last line; exit 3 when Qt for Windows is not built yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows-package}")
source "$root/scripts/lib/windows-build.sh"
status=0
windows_configure_args || status=$?
[ $status = 0 ] || exit $status
options=("${windows_args[@]}" -DVANTORA_PACKAGED_BUILD=ON -DVANTORA_BUILD_TESTS=OFF -DVANTORA_DEBUG_INFO=none)
[ -n "${2:-}" ] && options+=("-DVANTORA_VERSION=$2")
options+=("${@:3}")
windows_forget_old_libraries "$build"
"$root/scripts/build.sh" "$build" "${options[@]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tree=$build/install
rm -rf "$tree"
cmake --install "$build" --prefix "$tree" --strip >/dev/null

# The uninstaller removes the tree's own top-level entries, so it lists them.
top_level=$build/top-level.nsh
: >"$top_level"
for entry in "$tree"/* "$tree"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=$(basename "$entry")
  if [ -d "$entry" ]; then echo "RMDir /r \"\$INSTDIR\\$name\"" >>"$top_level"
  else echo "Delete \"\$INSTDIR\\$name\"" >>"$top_level"; fi
done
setup=$build/VantoraSetup-$version.exe
makensis -V2 -INPUTCHARSET UTF8 -DSOURCE_DIR="$tree" -DVERSION="$version" -DOUTPUT="$setup" \
  -DTOP_LEVEL="$top_level" "$root/packaging/windows/vantora.nsi" >"$build/makensis.log" ||
  { cat "$build/makensis.log" >&2; exit 1; }
echo "$setup"
