#!/usr/bin/env bash
# The Debian package, built by CPack from this build: lintian finds no error
# and no warning in it; unpacked into a temporary root, the programs, the
# manual pages, the desktop entry, the icon and the metainfo are in place and
# valid, the desktop entry starts the installed program, and the installed
# sample generator works.
set -euo pipefail
build=$1
fixtures=$2  # Jet files to import
debian_flags=${3:-OFF}  # whether the build took Debian's flags, whose hardening the programs then show
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || fail "no package written"
deb=${debs[0]}

lintian --pedantic --info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds errors or warnings in the package"; }
! grep -E '^[EW]: ' "$work/lintian.log" || fail "lintian finds errors or warnings in the package"
grep -E '^[A-Z]: ' "$work/lintian.log" >&2 || true

depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libgcc-s1 libqt6widgets6 libqt6sql6 libqt6sql6-sqlite qt6-qpa-plugins libqt6svg6 libsqlite3-0; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
# The C library's version is the one the programs were linked against.
[[ $depends =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends names libc6 without its version: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
app_id=org.orderdesk.orderdesk
for program in orderdesk orderdesk-sampledb orderdesk-import orderdesk-export; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not installed"
  [ -s "$root/usr/share/man/man1/$program.1.gz" ] || fail "the manual page of $program is not installed"
done
if [ "$debian_flags" = ON ]; then
  for program in orderdesk orderdesk-sampledb orderdesk-import orderdesk-export; do
    binary=$root/usr/bin/$program
    [[ $(readelf -d "$binary") =~ Flags:[^$'\n']*NOW ]] || fail "$program is not bound at start-up (-z now)"
    [[ $(readelf -lW "$binary") == *GNU_RELRO* ]] || fail "$program has no read-only relocations (-z relro)"
    [[ $(readelf --dyn-syms -W "$binary") == *__stack_chk_fail* ]] || fail "$program has no stack protector"
  done
fi
for file in copyright changelog.gz; do
  [ -s "$root/usr/share/doc/orderdesk/$file" ] || fail "usr/share/doc/orderdesk/$file is not installed"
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

# What Exec starts, found in the package as a desktop would find it on the
# installed system, is the program: without a display it says so in its own
# words. Its data and settings folders are the test's.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
read -r -a exec_words <<<"$exec_line"
started=${exec_words[0]:-}
[[ $started == /* ]] && started=$root$started || started=$root/usr/bin/$started
[ -x "$started" ] || fail "the desktop entry's Exec ($exec_line) names no program of the package"
said=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
  XDG_CONFIG_HOME="$work/home/config" timeout 20 "$started" "${exec_words[@]:1}" 2>&1 </dev/null) && code=0 || code=$?
((code == 1)) && [[ $said == "orderdesk："* ]] ||
  fail "the desktop entry's Exec ($exec_line) does not start orderdesk (exit code $code: $said)"

"$root/usr/bin/orderdesk-sampledb" --out "$work/sample.db" --size 3:5 --seed 1 >/dev/null ||
  fail "the installed sample generator does not run"
[ -s "$work/sample.db" ] || fail "the installed sample generator wrote nothing"

# The tools say the package's version, the import in its summary too.
version=$(dpkg-deb -f "$deb" Version)
for program in orderdesk-sampledb orderdesk-import orderdesk-export; do
  said=$("$root/usr/bin/$program" --version) || fail "$program --version fails"
  [ "$said" = "$program $version" ] || fail "$program --version says \"$said\", not its version $version"
done
"$root/usr/bin/orderdesk-import" --out "$work/imported.db" "$fixtures/testV2003.mdb" >"$work/import.log" ||
  fail "the installed import tool does not run: $(cat "$work/import.log")"
summary=$(head -n 1 "$work/import.log")
[[ $summary == "orderdesk-import $version, from "* ]] || fail "the import's summary does not name its version: $summary"
echo PASS
