#!/usr/bin/env bash
# Installs the Debian packages the project needs: with no argument, what
# building and running the programs takes; with --tests, also what the
# tests, the sanitizer build, the package's checks and the benchmarks take.
# This is the one list of them. Safe to run again: apt-get skips what is
# already there.
#   scripts/setup.sh [--tests]
set -euo pipefail

# Building the three programs, and what they load at run time.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools
  libqt6sql6-sqlite libqt6sql6-psql libqt6svg6 qt6-translations-l10n
  libsqlite3-dev libpq-dev mdbtools-dev
  libfontconfig-dev fonts-noto-cjk
)
# The suite: its throw-away database server and the pooler in front of it,
# the database tools its checks read with, the X server, window manager and
# accessibility bus of the end-to-end tests, the sanitizer build, the
# package's checks.
test_packages=(
  postgresql-15 pgbouncer openssl sqlite3 mdbtools
  xvfb xdotool x11-utils imagemagick openbox wmctrl libx11-dev
  dbus-daemon dbus-bin at-spi2-core python3 python3-gi gir1.2-atspi-2.0
  clang libclang-rt-14-dev
  desktop-file-utils appstream lintian
)
case ${1:-} in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
