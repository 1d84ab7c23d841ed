#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: installs only what is missing and says nothing when all is present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # the format check reads this exact version's output; the clang-tidy stage runs the same release
  clang-format-14 clang-tidy-14
  # the Windows cross build, its dependencies from Debian sources, its tests under Wine
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev tcl wine64 nsis
  # driving the installed Windows program's window under Xvfb
  xdotool x11-utils
  # libraries
  nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev
  libcli11-dev libboost-dev zlib1g-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  # the toolkit's own Chinese texts for standard buttons and dialogs
  qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  chromium python3-aiosmtpd python3-cryptography python3-tk
  # shipped trust anchors, time zones, fonts for Chinese text
  ca-certificates tzdata fonts-noto-cjk
  # looking at what we build: a display, screenshots, PDF pages
  xvfb xauth imagemagick poppler-utils openssl sqlite3
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
