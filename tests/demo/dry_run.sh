#!/usr/bin/env bash
# Starts the dry run's stand-ins as scripts/run.sh does (Xvfb for the client's browser, the
# cloud stand-in, the tax-site replica, the mail server with its own certificate, the
# operator's settings in a fresh data directory) and runs the walkthrough test against them.
# Usage: dry_run.sh TEST_PROGRAM [gtest arguments]
set -euo pipefail
program=$1
shift
source "$(dirname "$0")/../../scripts/stand_ins.sh"
work=$(mktemp -d)
stand_ins_begin "$work/stand-ins"
start_xvfb
start_devcloud --long-poll-seconds 5
start_taxsite
start_smtp
data="$work/data"
"$stand_ins_build/tools/demo-settings/demo-settings" --data-dir "$data" --tax-url "$TAXSITE_URL/" \
  --smtp-server 127.0.0.1 --smtp-port "$SMTP_PORT" --smtp-address "$SMTP_USER" --smtp-password "$SMTP_PASSWORD" >/dev/null

# The browser the client starts outlives the client, as it does for a merchant: end it here,
# found by the profile folder that only this run uses.
stop_run_browser() {
  local cmdline pid
  for cmdline in /proc/[0-9]*/cmdline; do
    [ -r "$cmdline" ] || continue
    pid=${cmdline#/proc/}
    pid=${pid%/cmdline}
    if { tr "\0" " " <"$cmdline"; } 2>/dev/null | grep -qF -- "--user-data-dir=$data/chrome_tax_profile"; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}

status=0
CLIENT_API_BASE_URL=$DEVCLOUD_URL VANTORA_SMTP_CA_BUNDLE=$SMTP_CA QT_QPA_PLATFORM=offscreen \
  DEMO_TAXSITE_URL=$TAXSITE_URL DEMO_DATA_DIR=$data DEMO_MAIL_DIR=$SMTP_MAIL_DIR \
  "$program" "$@" || status=$?
stop_run_browser
stand_ins_stop
[ "$status" = 0 ] && rm -rf "$work" || echo "kept $work" >&2
exit "$status"
