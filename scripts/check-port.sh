#!/usr/bin/env bash
# Before something is started on a local TCP port: is it free? Usage:
#   scripts/check-port.sh PORT WHAT HOW_TO_CHOOSE_ANOTHER
# Exits 0 when nothing listens there. Otherwise says which port, what holds it when ss, lsof or
# fuser can tell, and how to choose another, and exits 1.
set -euo pipefail
port=$1 what=$2 hint=$3
# Something accepts connections there, on 127.0.0.1 or on every address.
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || exit 0

holder=""
if command -v ss >/dev/null; then
  holder=$(ss -Htlnp "sport = :$port" 2>/dev/null | grep -o 'users:(("[^"]*",pid=[0-9]*' | head -n1 |
    sed 's/users:(("\([^"]*\)",pid=\([0-9]*\)/\1 (pid \2)/' || true)
fi
if [ -z "$holder" ] && command -v lsof >/dev/null; then
  holder=$(lsof -nP -iTCP:"$port" -sTCP:LISTEN -Fpc 2>/dev/null |
    awk '/^p/ { pid = substr($0, 2) } /^c/ { print substr($0, 2) " (pid " pid ")"; exit }' || true)
fi
if [ -z "$holder" ] && command -v fuser >/dev/null; then
  pid=$(fuser -n tcp "$port" 2>/dev/null | awk '{ print $1 }' || true)
  [ -n "$pid" ] && holder="$(cat "/proc/$pid/comm" 2>/dev/null || echo "?") (pid $pid)"
fi
echo "port $port, needed by $what, is already in use by ${holder:-a program this user cannot see}." >&2
echo "$hint" >&2
exit 1
