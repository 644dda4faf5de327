#!/usr/bin/env bash
# Checks what scripts/package built: the Debian package's files, dependencies and install script,
# the desktop entry, the udev rule, the ZIP's executables and their version resources, the setup
# program's version resource and manifest.
set -uo pipefail
packages=${1:?usage: check-packages.sh <folder with the .deb and the .zip>}
rules=$(cd "$(dirname "$0")/../.." && pwd)/contrib/70-pryl.rules
passed=0 failed=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

deb=$(ls "$packages"/*.deb 2>/dev/null | head -n 1)
zip=$(ls "$packages"/*.zip 2>/dev/null | head -n 1)
check "a Debian package was built" test -f "$deb"
check "a ZIP was built" test -f "$zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root" 2>/dev/null
dpkg-deb -e "$deb" "$work/control" 2>/dev/null
for file in usr/bin/PRYL_Controller_Application usr/bin/prylctl usr/lib/udev/rules.d/70-pryl.rules \
            usr/share/applications/pryl-controller.desktop \
            usr/share/icons/hicolor/scalable/apps/pryl-controller.svg \
            usr/share/icons/hicolor/64x64/apps/pryl-controller.png; do
  check "the package holds /$file" test -s "$work/root/$file"
done
check "the program is executable" test -x "$work/root/usr/bin/PRYL_Controller_Application"
check "dependencies were computed (Qt and udev)" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -q libqt6widgets6 && dpkg-deb -f '$deb' Depends | grep -q libudev1"
check "installing reloads udev" grep -q "udevadm control --reload-rules" "$work/control/postinst"
check "the desktop entry is valid" desktop-file-validate "$work/root/usr/share/applications/pryl-controller.desktop"

# The rule: each line a comment or key-operator-value pairs; it must match the PRYL, come before
# 73-seat-late (which turns uaccess into access), grant access, keep the modem manager away and
# set the line.
pair='[A-Z_]+(\{[A-Za-z_]+\})?(==|!=|\+=|=|:=)"[^"]*"'
check "every line of the rule parses" bash -c "
  sed -e ':a' -e '/\\\\\$/N; s/\\\\\\n//; ta' '$rules' | grep -v -E '^[[:space:]]*(#|\$)' |
  grep -v -E '^[[:space:]]*$pair([[:space:]]*,[[:space:]]*$pair)*[[:space:]]*\$' | grep -q . && exit 1 || exit 0"
check "the rule sorts before 73-seat-late" bash -c "[[ \$(basename '$rules') < 73-seat-late.rules ]]"
for part in 'ATTRS{idVendor}=="7a3e"' 'ATTRS{idProduct}=="4c19"' 'TAG+="uaccess"' \
            'ENV{ID_MM_DEVICE_IGNORE}="1"' 'SUBSYSTEM=="tty"' '115200 cs8 -parenb'; do
  check "the rule has $part" grep -qF "$part" "$rules"
done

unzip -q -o "$zip" -d "$work/zip" 2>/dev/null
for exe in PRYL_Controller_Application.exe prylctl.exe; do
  found=$(find "$work/zip" -name "$exe" | head -n 1)
  check "the ZIP holds $exe" test -s "$found"
  versions=$(strings -n 3 -el "$found" 2>/dev/null)
  for text in "Velthar Technologies" "PRYL Controller" "1.0"; do
    check "$exe's version resource has $text" grep -qxF "$text" <<<"$versions"
  done
done
check "the program's resource describes it" grep -qxF "PRYL Controller" <<<"$(strings -n 3 -el "$(find "$work/zip" -name PRYL_Controller_Application.exe)")"
check "prylctl's resource describes it" grep -qxF "PRYL command line tool" <<<"$(strings -n 3 -el "$(find "$work/zip" -name prylctl.exe)")"

# The setup program; what it installs is checked under Wine (tests/wine/installer.sh).
setup=$(ls "$packages"/*-setup.exe 2>/dev/null | head -n 1)
check "a setup program was built" test -f "$setup"
versions=$(strings -n 3 -el "$setup" 2>/dev/null)
for text in "Velthar Technologies" "PRYL Controller" "1.0"; do
  check "the setup program's version resource has $text" grep -qxF "$text" <<<"$versions"
done
check "the setup program asks for administrator rights" \
  grep -qF 'requestedExecutionLevel level="requireAdministrator"' <<<"$(strings "$setup" 2>/dev/null)"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
