#!/usr/bin/env bash
# Sets up, builds and runs the dry run: the client against local stand-ins of everything it
# talks to: the cloud service (tools/devcloud, port 8765 or DEVCLOUD_PORT), the tax site
# (tools/taxsite) and a mail server that keeps what it receives (aiosmtpd with a certificate
# made for this run). The browser is the client's own: 打开浏览器 in the tasks tab starts it.
# Under Xvfb when there is no display. Extra arguments go to the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

# A taken port is named before anything is built, not found out when the stand-in fails.
devcloud_port=${DEVCLOUD_PORT:-8765}
if [ -z "${CLIENT_API_BASE_URL:-}" ]; then
  "$root/scripts/check-port.sh" "$devcloud_port" "the cloud stand-in (tools/devcloud)" \
    "run: choose another port with DEVCLOUD_PORT, for example: DEVCLOUD_PORT=$((devcloud_port + 1)) scripts/run.sh" ||
    exit 1
fi
# The client's browser always listens on 9222; a browser already there with its debugging port
# open (the one an earlier run started) is used again, anything else must end first.
browser_there() {
  /usr/bin/python3 -c 'import json, sys, urllib.request
sys.exit(0 if "Browser" in json.load(urllib.request.urlopen("http://127.0.0.1:9222/json/version", timeout=2)) else 1)' \
    2>/dev/null
}
if ! browser_there; then
  "$root/scripts/check-port.sh" 9222 "the client's tax-site browser (its debugging port)" \
    "run: the client's browser port cannot be changed; end that program, then start scripts/run.sh again" ||
    exit 1
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"

export BUILD_DIR=$build
source "$root/scripts/stand_ins.sh"
# Every run starts afresh: the stand-ins keep their state in memory.
demo="$build/demo"
rm -rf "$demo"
stand_ins_begin "$demo"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  start_xvfb
  echo "run: no display, started Xvfb on $DISPLAY"
fi

if [ -z "${CLIENT_API_BASE_URL:-}" ]; then
  DEVCLOUD_PORT=$devcloud_port start_devcloud || exit 1
  export CLIENT_API_BASE_URL=$DEVCLOUD_URL
fi
start_taxsite
start_smtp

# What the operator would enter in the settings section, in this run's data directory only.
data="$demo/data"
"$build/tools/demo-settings/demo-settings" --data-dir "$data" --tax-url "$TAXSITE_URL/" \
  --smtp-server 127.0.0.1 --smtp-port "$SMTP_PORT" --smtp-address "$SMTP_USER" --smtp-password "$SMTP_PASSWORD" >/dev/null

cat <<TEXT
run: cloud stand-in   $CLIENT_API_BASE_URL   (log in as demo / demo1234)
run: buyer's form     $CLIENT_API_BASE_URL/scan/qr-demo-1
run: tax-site replica $TAXSITE_URL   (the client's browser opens it)
run: mail server      127.0.0.1:$SMTP_PORT, implicit TLS; received mail in $SMTP_MAIL_DIR
run: data directory   $data   (PDFs in fapiao_pdf/<day>/)
TEXT

# The mail server's authority is trusted by this client process only.
VANTORA_SMTP_CA_BUNDLE=$SMTP_CA "$build/apps/client/vantora-client" --data-dir "$data" "$@" &
client=$!
stand_ins_pids+=("$client")
# In the background so that Ctrl+C or a kill of this script also ends the stand-ins.
wait "$client"
