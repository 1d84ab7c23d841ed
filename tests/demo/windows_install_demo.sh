#!/usr/bin/env bash
# The Windows program as a merchant gets it, under Wine on Xvfb with the Windows platform plugin:
# installer N run silently in a fresh Wine prefix; the installed client opens its login window
# against tools/devcloud (the same size as the Linux client's), logs in by keyboard, shows the
# tasks tab and closes; N+1 (another updater, other files inside "_internal"), published with
# tools/release-publish, is offered, the wizard runs from the updater runtime and leaves every
# file equal to N+1; the silent uninstall removes the program and keeps the data.
# Usage: windows_install_demo.sh SETUP_N VERSION_N SETUP_NEXT VERSION_NEXT
#   BUILD_DIR: the Linux build with the stand-ins; ARTIFACTS: where the screenshots go.
set -euo pipefail
setup_n=$(realpath "$1") version_n=$2 setup_next=$(realpath "$3") version_next=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/stand_ins.sh"
artifacts=${ARTIFACTS:-$root/build-windows-cross/artifacts}
mkdir -p "$artifacts"
work=$(mktemp -d)
stand_ins_begin "$work/stand-ins"
fail() {
  echo "FAIL: $*" >&2
  import -window root "$artifacts/windows-failure.png" 2>/dev/null || true
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do echo "window $w: $(xdotool getwindowname "$w")" >&2; done
  exit 1
}
log() { echo "windows-install: $*"; }

start_xvfb
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=""
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true; stand_ins_stop' EXIT
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# A crash shows no dialog that would wait for a click: the process just ends.
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
windows_folder() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }
unix_path() { # C:\a\b -> the prefix's folder
  local p=${1//\\//}
  echo "$WINEPREFIX/drive_c/${p#C:/}"
}
install=$(unix_path "$(windows_folder LOCALAPPDATA)\\Programs\\Vantora")
roaming=$(unix_path "$(windows_folder APPDATA)")
data=$roaming/Vantora/ClientData
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantora'
# A program Wine started from a Windows call shows a Windows path: "." stands for either slash.
running() { pgrep -f "$1" >/dev/null; }
gone() { ! running "$1"; }
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
window_size() { xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}'; }

# 1. Silent install, per user, no administrator.
"$wine" "$setup_n" /S
"$wineserver" -w
for f in vantora-client.exe VantoraUpdater.exe unins000.exe _internal/vantora-client.dll _internal/VantoraUpdater.dll \
  _internal/libstdc++-6.dll _internal/libgcc_s_seh-1.dll _internal/Qt6Core.dll _internal/Qt6Widgets.dll \
  _internal/plugins/platforms/qwindows.dll resources/certs/cacert.pem assets/brand/logo-horizontal.png; do
  [ -f "$install/$f" ] || fail "the install has no $f"
done
[ -f "$roaming/Microsoft/Windows/Start Menu/Programs/Vantora客户端.lnk" ] || fail "no Start-menu entry"
"$wine" reg query "$uninstall_key" /v QuietUninstallString | grep -q 'unins000.exe" /S' ||
  fail "no uninstaller in the Programs list"
log "installed $version_n into $install"

# 2. The login window, its size beside the Linux client's, login by keyboard, the tasks tab, close.
mkdir -p "$work/releases"
start_devcloud --releases "$work/releases"
export CLIENT_API_BASE_URL=$DEVCLOUD_URL
cd "$work"
VANTORA_STARTUP_TRACE="$work/first.trace" "$wine" "$install/vantora-client.exe" >"$work/first.out" 2>&1 &
wait_until 90 grep -qs main_window_shown "$work/first.trace" || fail "the client did not open: $(cat "$work/first.out")"
client_window_shown() { [ -n "$(window_of '^Vantora客户端$')" ]; }
wait_until 30 client_window_shown || fail "no window of the client"
client_window=$(window_of '^Vantora客户端$')
sleep 1
import -window "$client_window" "$artifacts/windows-login.png"
read -r win_w win_h < <(window_size "$client_window")

# A lock folder of its own: a Linux client running elsewhere on this machine is no "already running".
mkdir -m 700 "$work/linux-runtime"
XDG_RUNTIME_DIR=$work/linux-runtime VANTORA_CLIENT_DATA_DIR=$work/linux-data QT_QPA_PLATFORM=xcb \
  "$stand_ins_build/apps/client/vantora-client" >"$work/linux.out" 2>&1 &
linux_client=$!
stand_ins_pids+=("$linux_client")
other_window() { xdotool search --onlyvisible --name '^Vantora客户端$' 2>/dev/null | grep -vx "$client_window" | head -1; }
linux_window_shown() { [ -n "$(other_window)" ]; }
wait_until 60 linux_window_shown || fail "the Linux client did not open: $(cat "$work/linux.out")"
linux_window=$(other_window)
sleep 1
import -window "$linux_window" "$artifacts/linux-login.png"
read -r linux_w linux_h < <(window_size "$linux_window")
kill "$linux_client"
/usr/bin/python3 - "$win_w" "$win_h" "$linux_w" "$linux_h" <<'PY' || fail "the login windows differ in size"
import sys
w, h, lw, lh = map(int, sys.argv[1:])
print(f"windows-install: login window {w}x{h} on Windows, {lw}x{lh} on Linux")
sys.exit(0 if abs(w - lw) <= lw * 0.1 and abs(h - lh) <= lh * 0.1 else 1)
PY

xdotool windowfocus --sync "$client_window"
xdotool type --delay 20 demo
xdotool key Return
xdotool type --delay 20 demo1234
xdotool key Return
logged_in() { curl -fsS "$DEVCLOUD_URL/__admin/received" 2>/dev/null | grep -q '/api/client/login/'; }
wait_until 30 logged_in || fail "the client did not log in"
# The tasks tab is the first one after login; Ctrl+3 shows it again through the keyboard.
sleep 3
xdotool windowfocus --sync "$client_window"
xdotool key ctrl+3
sleep 2
import -window "$client_window" "$artifacts/windows-tasks.png"
xdotool windowfocus --sync "$client_window"
xdotool key alt+F4
wait_until 60 gone 'Programs.Vantora.vantora-client.exe' || fail "the client did not close"
log "the installed client logged in, showed its tasks and closed"

# 3. The update N -> N+1 through the wizard in the updater runtime.
tree_n=$(dirname "$setup_n")/install tree_next=$(dirname "$setup_next")/install
! cmp -s "$tree_n/VantoraUpdater.exe" "$tree_next/VantoraUpdater.exe" || fail "N and N+1 have the same updater"
cmp -s "$tree_n/_internal/vantora-client.dll" "$tree_next/_internal/vantora-client.dll" &&
  fail "N and N+1 have the same files in _internal"
publish="$stand_ins_build/tools/release-publish/release-publish"
"$publish" --tree "$tree_n" --version "$version_n" --base-url "$DEVCLOUD_URL/releases" --out "$work/releases" >/dev/null
"$publish" --tree "$tree_next" --version "$version_next" --base-url "$DEVCLOUD_URL/releases" \
  --out "$work/releases" >"$work/publish.out"
grep -qx "route $version_n -> $version_next" "$work/publish.out" || fail "no route from $version_n"
VANTORA_DIALOG_AUTOCLOSE_MS=300 "$wine" "$install/vantora-client.exe" >"$work/second.out" 2>&1 &
wait_until 120 running 'updater-runtime.VantoraUpdater.exe' ||
  fail "the wizard did not start from the updater runtime: $(cat "$work/second.out")"
wait_until 60 gone 'Programs.Vantora.vantora-client.exe' || fail "the client at $version_n did not hand over"
wait_until 240 gone 'VantoraUpdater.exe' || fail "the wizard did not end"
/usr/bin/python3 - "$work/releases/client/windows/releases/$version_next/manifest.json" "$install" <<'PY' || fail "the install is not $version_next"
import hashlib, json, os, sys
manifest, install = json.load(open(sys.argv[1])), sys.argv[2]
for entry in manifest["files"]:
    local = os.path.join(install, entry["path"].replace("\\", "/"))
    digest = hashlib.sha256(open(local, "rb").read()).hexdigest() if os.path.isfile(local) else "missing"
    if digest != entry["sha256"]:
        sys.exit(f"{entry['path']}: {digest}")
print(f"windows-install: {len(manifest['files'])} files equal to the new version")
PY
version_line=$("$wine" "$install/VantoraUpdater.exe" --version | tr -d '\r')
[ "$version_line" = "VantoraUpdater.exe $version_next" ] || fail "the updater says $version_line"
"$wineserver" -k 2>/dev/null || true
log "updated $version_n -> $version_next through the updater runtime"

# 4. Silent uninstall: the program goes, the data stays.
[ -f "$data/client.db" ] || fail "no data in $data"
"$wine" "$install/unins000.exe" /S
"$wineserver" -w
wait_until 30 test ! -e "$install/vantora-client.exe" || fail "the uninstaller left the program"
[ ! -e "$install/_internal" ] || fail "the uninstaller left _internal"
[ -f "$data/client.db" ] || fail "the uninstaller removed the data"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the Programs list still names the client"
[ ! -e "$roaming/Microsoft/Windows/Start Menu/Programs/Vantora客户端.lnk" ] || fail "the Start-menu entry stayed"
log "uninstalled; the data folder stays"
cd /
rm -rf "$work"
