#!/usr/bin/env bash
# Screenshots taken under Xvfb against a local devcloud: the login screen, the main shell, the
# support dialog, a new-request notice, the account dialogs, every tab at the window's minimum
# and default sizes (tab-KEY-WxH.png, the window alone), and every tab on the common scaled
# laptop screens as the window opens there (tab-KEY-WxH-PERCENT.png: 1366x768 at 125 %,
# 1920x1080 at 150 %), there also each settings page but the first (tab-settings-PAGE-WxH-PERCENT.png).
# Usage: tools/screenshots.sh [OUT_DIR] (default build/screenshots)
#   SCENES, TABS, SIZES, SCALED, SETTINGS_PAGES choose what is taken (empty: none of that kind).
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

# start_display NAME WxH: an Xvfb screen of that size; Xvfb picks a free display itself, so
# another server on this machine is never used by mistake.
start_display() {
  local name=$1 screen=$2
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display-$name" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display-$name" ] && break; sleep 0.1; done
  [ -s "$work/display-$name" ] || { echo "Xvfb did not start" >&2; exit 1; }
  echo ":$(cat "$work/display-$name")"
}
"$build/tools/devcloud/devcloud" --port 0 --seed "$root/tools/devcloud/seed.json" >"$work/devcloud.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/devcloud.out" 2>/dev/null && break; sleep 0.1; done
base_url="http://$(sed -n 's/^listening //p' "$work/devcloud.out")"

# shot DISPLAY SCALE NAME SCENE [SIZE] [CROP] [SETTINGS_PAGE]: with CROP, only the window is kept.
shot() {
  local display=$1 scale=$2 name=$3 scene=$4 size=${5:-} crop=${6:-} page=${7:-}
  local data="$work/data-$name"
  mkdir -p "$data"
  DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$build/tools/ui_preview/ui_preview" \
    --scene "$scene" --data-dir "$data" --base-url "$base_url" ${size:+--size "$size"} ${page:+--settings-page "$page"} \
    >"$work/$name.out" 2>"$work/$name.err" &
  local preview=$!
  for _ in $(seq 150); do grep -q ready "$work/$name.out" 2>/dev/null && break; sleep 0.1; done
  if [ -n "$crop" ]; then
    read -r _ x y w h < <(grep ready "$work/$name.out")
    DISPLAY=$display import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$name.png"
  else
    DISPLAY=$display import -window root "$out/$name.png"
  fi
  kill "$preview" 2>/dev/null || true
  wait "$preview" 2>/dev/null || true
  echo "$out/$name.png"
}

plain=$(start_display plain "${XVFB_SCREEN:-1366x860}")
for scene in ${SCENES-login shell support toast register reset}; do shot "$plain" 1 "$scene" "$scene"; done
for size in ${SIZES-1000x680 1180x760}; do
  for tab in ${TABS-manual review tasks history settings}; do
    shot "$plain" 1 "tab-$tab-$size" "$tab" "$size" crop
  done
done
# SCREEN-PERCENT: the window opens at its default size, kept to the scaled screen.
for setup in ${SCALED-1366x768-125 1920x1080-150}; do
  screen=${setup%-*} percent=${setup##*-}
  display=$(start_display "$setup" "$screen")
  scale=$(awk "BEGIN { print $percent / 100 }")
  for tab in ${TABS-manual review tasks history settings}; do
    shot "$display" "$scale" "tab-$tab-$setup" "$tab" "" crop
  done
  for page in ${SETTINGS_PAGES-products qrcodes sync profile}; do
    shot "$display" "$scale" "tab-settings-$page-$setup" settings "" crop "$page"
  done
done
