#!/usr/bin/env bash
# Screenshots of the login screen, the main shell, the support dialog and a new-request notice,
# taken under Xvfb against a local devcloud. Usage: tools/screenshots.sh [OUT_DIR] (default build/screenshots)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${1:-$build/screenshots}
mkdir -p "$out"
cmake --build "$build" --target ui_preview devcloud >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself, so another server on this machine is never used by mistake.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1366x860x24}" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }
"$build/tools/devcloud/devcloud" --port 0 --seed "$root/tools/devcloud/seed.json" >"$work/devcloud.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/devcloud.out" 2>/dev/null && break; sleep 0.1; done
base_url="http://$(sed -n 's/^listening //p' "$work/devcloud.out")"

for scene in ${SCENES:-login shell support toast register reset}; do
  data="$work/data-$scene"
  mkdir -p "$data"
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tools/ui_preview/ui_preview" \
    --scene "$scene" --data-dir "$data" --base-url "$base_url" >"$work/$scene.out" 2>"$work/$scene.err" &
  preview=$!
  for _ in $(seq 100); do grep -q ready "$work/$scene.out" 2>/dev/null && break; sleep 0.1; done
  DISPLAY=$display import -window root "$out/$scene.png"
  kill "$preview" 2>/dev/null || true
  wait "$preview" 2>/dev/null || true
  echo "$out/$scene.png"
done
