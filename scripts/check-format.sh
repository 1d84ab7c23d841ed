#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format 14 (the pinned one) makes of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.hpp' | grep -v '^build')
clang-format-14 --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as clang-format 14 writes them"
