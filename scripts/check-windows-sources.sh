#!/usr/bin/env bash
# Compiles every *_win.cpp with the mingw-w64 cross compiler, so the Windows side cannot rot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=x86_64-w64-mingw32-g++-posix
mapfile -t sources < <(cd "$root" && git ls-files -co --exclude-standard -- '*_win.cpp')
[ ${#sources[@]} -eq 0 ] && { echo "no Windows sources"; exit 0; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for src in "${sources[@]}"; do
  $cxx -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -I"$root" -I"$root/build/generated" -c "$root/$src" -o "$out/$(basename "$src").o"
done
echo "compiled ${#sources[@]} Windows sources"
