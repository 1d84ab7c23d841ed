#!/usr/bin/env bash
# Sets up and runs the client against the local cloud stand-in (tools/devcloud).
# Under Xvfb when there is no display. Extra arguments go to the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=:$(( 90 + RANDOM % 100 ))
  Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  echo "run: no display, started Xvfb on $DISPLAY"
fi

devcloud="$build/tools/devcloud/devcloud"
if [ -x "$devcloud" ] && [ -z "${CLIENT_API_BASE_URL:-}" ]; then
  port=${DEVCLOUD_PORT:-8765}
  devcloud_out=$(mktemp)
  "$devcloud" --port "$port" --seed "$root/tools/devcloud/seed.json" >"$devcloud_out" &
  pids+=($!)
  # The client's first call must not race the stand-in's start.
  for _ in $(seq 50); do
    grep -q '^listening ' "$devcloud_out" && break
    kill -0 "${pids[-1]}" 2>/dev/null || { echo "run: devcloud did not start (port $port in use?)" >&2; exit 1; }
    sleep 0.1
  done
  rm -f "$devcloud_out"
  export CLIENT_API_BASE_URL="http://127.0.0.1:$port"
  echo "run: devcloud on $CLIENT_API_BASE_URL (demo account: demo / demo1234)"
fi

"$build/apps/client/vantora-client" "$@"
