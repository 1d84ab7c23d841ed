#!/usr/bin/env bash
# Pictures of the dry run's walkthrough (docs/devcloud.md), taken while the dry-run test walks through it: the
# buyer's form, review, tasks, the replica being filled in the client's browser, the run's log
# and the history. Usage: tools/walkthrough_screenshots.sh [OUT_DIR] (default docs/walkthrough)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$(mkdir -p "${1:-$root/docs/walkthrough}" && cd "${1:-$root/docs/walkthrough}" && pwd)
cmake --build "$build" --target demo_dry_run_test devcloud taxsite demo-settings >/dev/null
BUILD_DIR=$build VANTORA_SCREENSHOT_DIR=$out "$root/tests/demo/dry_run.sh" "$build/tests/demo/demo_dry_run_test"
ls "$out"/*.png
