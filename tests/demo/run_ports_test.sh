#!/usr/bin/env bash
# scripts/run.sh on a busy machine: a taken cloud stand-in port is named, with what holds it and
# how to choose another, before anything is installed or built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
holder_pid=
trap '[ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; rm -rf "$work"' EXIT

/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(120)' >"$work/port" &
holder_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || fail "no port to hold"

status=0
started=$SECONDS
env -u CLIENT_API_BASE_URL DEVCLOUD_PORT="$port" "$root/scripts/run.sh" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "run.sh ended with $status: $(cat "$work/err")"
[ $((SECONDS - started)) -lt 20 ] || fail "run.sh went on before it named the port"
grep -q "port $port, needed by the cloud stand-in (tools/devcloud), is already in use by python3 (pid $holder_pid)" \
  "$work/err" || fail "the port or its holder is not named: $(cat "$work/err")"
grep -q "DEVCLOUD_PORT=$((port + 1)) scripts/run.sh" "$work/err" || fail "no way to choose another: $(cat "$work/err")"

kill "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=
"$root/scripts/check-port.sh" "$port" "x" "y" || fail "a free port counts as taken"
echo "a taken port is named"
