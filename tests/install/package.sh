#!/usr/bin/env bash
# The Debian package, built by CPack from this build, unpacked into a
# temporary root: the programs, the desktop entry, the icon and the metainfo
# in place, valid, and the installed sample generator working.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || fail "no package written"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6sql6 libqt6sql6-sqlite qt6-qpa-plugins libsqlite3-0; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
app_id=org.orderdesk.orderdesk
for program in orderdesk orderdesk-sampledb orderdesk-import; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not installed"
done
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
icon=$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg
for file in "$desktop" "$metainfo" "$icon"; do
  [ -s "$file" ] || fail "${file#"$root"/} is not installed"
done
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the metainfo is not valid"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"

"$root/usr/bin/orderdesk-sampledb" --out "$work/sample.db" --size 3:5 --seed 1 >/dev/null ||
  fail "the installed sample generator does not run"
[ -s "$work/sample.db" ] || fail "the installed sample generator wrote nothing"
echo PASS
