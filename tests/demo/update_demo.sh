#!/usr/bin/env bash
# The update demo as a merchant sees it: the .deb of version N unpacked into a fresh folder,
# versions N and N+1 published with tools/release-publish and served by tools/devcloud; the
# client at N offers the update, the wizard applies it, and the client started again is N+1.
# Usage: update_demo.sh PACKAGE_BUILD_N VERSION_N PACKAGE_BUILD_NEXT VERSION_NEXT
set -euo pipefail
build_n=$1 version_n=$2 build_next=$3 version_next=$4
source "$(dirname "$0")/../../scripts/stand_ins.sh"
work=$(mktemp -d)
stand_ins_begin "$work/stand-ins"
fail() { echo "FAIL: $*" >&2; exit 1; }

install_root="$work/root"
dpkg -x "$build_n"/vantora-client-"$version_n"-linux-amd64.deb "$install_root"
install="$install_root/opt/vantora"
[ -x "$install/vantora-client" ] && [ -x "$install/VantoraUpdater" ] || fail "the .deb holds no programs"
[ -f "$install/resources/certs/cacert.pem" ] && [ -f "$install/assets/brand/logo-horizontal.png" ] ||
  fail "the .deb holds no resources"
[ ! -e "$install/devcloud" ] && [ -z "$(find "$install" -name 'taxsite*' -o -name 'devcloud*')" ] ||
  fail "the .deb carries a stand-in"

# Every real release builds its version into the updater too: the client has to replace the
# installed updater before it can start it.
! cmp -s "$build_n/install/VantoraUpdater" "$build_next/install/VantoraUpdater" ||
  fail "the updaters of $version_n and $version_next are the same; the demo would not replace it"
[ "$("$install/VantoraUpdater" --version)" = "VantoraUpdater $version_n" ] || fail "the updater does not say $version_n"

releases="$work/releases"
mkdir -p "$releases"
start_devcloud --releases "$releases"
publish="$stand_ins_build/tools/release-publish/release-publish"
"$publish" --tree "$build_n/install" --version "$version_n" --base-url "$DEVCLOUD_URL/releases" --out "$releases" >/dev/null
"$publish" --tree "$build_next/install" --version "$version_next" --base-url "$DEVCLOUD_URL/releases" \
  --out "$releases" | tee "$work/publish.out"
grep -qx "route $version_n -> $version_next" "$work/publish.out" || fail "no route from $version_n"

# The packaged client keeps its data in the per-user folder (APPDATA here, as on Windows).
export APPDATA="$work/appdata" CLIENT_API_BASE_URL="$DEVCLOUD_URL" QT_QPA_PLATFORM=offscreen
export VANTORA_DIALOG_AUTOCLOSE_MS=300
data="$APPDATA/Vantora/ClientData"

VANTORA_STARTUP_TRACE="$work/first.trace" "$install/vantora-client" >"$work/first.out" 2>&1 &
client=$!
stand_ins_pids+=("$client")
# The client accepts the offered update, starts the wizard and ends.
client_gone() { ! kill -0 "$client" 2>/dev/null; }
wait_until 120 client_gone || fail "the client at $version_n did not hand over"
status=0
wait "$client" || status=$?
[ "$status" = 0 ] || fail "the client at $version_n ended with $status: $(cat "$work/first.out")"
! grep -qs main_window_shown "$work/first.trace" || fail "the main window opened instead of the update"
[ -f "$data/client.db" ] || fail "no data in the per-user folder"

# The wizard was started from the install folder; it closes itself after its final message.
wizard_running() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$install/VantoraUpdater" ] && return 0
  done
  return 1
}
# A replaced updater that lost its mode never starts: nothing is staged then.
wait_until 30 test -d "$data/updates/update-$version_next" || fail "the wizard staged nothing"
wizard_gone() { ! wizard_running; }
wait_until 180 wizard_gone || fail "the wizard did not end"

# Every file of N+1 is in place, byte for byte, and runnable where it was.
/usr/bin/python3 - "$releases/client/windows/releases/$version_next/manifest.json" "$install" <<'PY' || fail "the install is not $version_next"
import hashlib, json, os, sys
manifest, install = json.load(open(sys.argv[1])), sys.argv[2]
for entry in manifest["files"]:
    local = os.path.join(install, entry["path"])
    digest = hashlib.sha256(open(local, "rb").read()).hexdigest() if os.path.isfile(local) else "missing"
    if digest != entry["sha256"]:
        sys.exit(f"{entry['path']}: {digest}")
for program in ("vantora-client", "VantoraUpdater"):
    if not os.access(os.path.join(install, program), os.X_OK):
        sys.exit(f"{program} lost its executable mode")
PY
ls "$install"/_update_backups/*/vantora-client >/dev/null 2>&1 || fail "no backup of the replaced client"
for program in vantora-client VantoraUpdater; do
  [ "$("$install/$program" --version)" = "$program $version_next" ] || fail "$program does not say $version_next"
done

# Started again, the client is N+1: no update is offered and it records its version.
VANTORA_STARTUP_TRACE="$work/second.trace" "$install/vantora-client" >"$work/second.out" 2>&1 &
client=$!
stand_ins_pids+=("$client")
wait_until 60 grep -qs main_window_shown "$work/second.trace" ||
  fail "the client at $version_next did not open: $(cat "$work/second.out")"
recorded=$(/usr/bin/python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(
  "select value from settings where key = ?", ("update_full_verify_version",)).fetchone()[0])' "$data/client.db")
[ "$recorded" = "$version_next" ] || fail "the restarted client reports $recorded"
echo "updated $version_n -> $version_next"
stand_ins_stop
rm -rf "$work"
