#!/usr/bin/env bash
# Screenshots taken under Xvfb against a local devcloud: the login screen, the main shell, the
# support dialog, a new-request notice, the account dialogs, and every tab at the window's
# minimum and default sizes (tab-KEY-WxH.png, the window alone).
# Usage: tools/screenshots.sh [OUT_DIR] (default build/screenshots)
#   SCENES, TABS, SIZES choose what is taken (empty: none of that kind).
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

# shot NAME SCENE [SIZE]: with a size, only the window is kept.
shot() {
  local name=$1 scene=$2 size=${3:-}
  local data="$work/data-$name"
  mkdir -p "$data"
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tools/ui_preview/ui_preview" \
    --scene "$scene" --data-dir "$data" --base-url "$base_url" ${size:+--size "$size"} \
    >"$work/$name.out" 2>"$work/$name.err" &
  local preview=$!
  for _ in $(seq 150); do grep -q ready "$work/$name.out" 2>/dev/null && break; sleep 0.1; done
  if [ -n "$size" ]; then
    read -r _ x y < <(grep ready "$work/$name.out")
    DISPLAY=$display import -window root -crop "${size}+${x}+${y}" +repage "$out/$name.png"
  else
    DISPLAY=$display import -window root "$out/$name.png"
  fi
  kill "$preview" 2>/dev/null || true
  wait "$preview" 2>/dev/null || true
  echo "$out/$name.png"
}

for scene in ${SCENES-login shell support toast register reset}; do shot "$scene" "$scene"; done
for size in ${SIZES-1000x680 1180x760}; do
  for tab in ${TABS-manual review tasks history settings}; do shot "tab-$tab-$size" "$tab" "$size"; done
done
