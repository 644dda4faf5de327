#!/usr/bin/env bash
# Discovery in the Windows build against the prefix's registry and a simulated PRYL on a COM port:
#   wine-discovery.sh <pryl-sim> <tests/support> <discovery_wine_tests.exe>
# Each case writes the device list with `wine reg add`, starts its own simulator and runs one test
# of the executable. The list is left empty afterwards.
set -uo pipefail
: "${WINEPREFIX:?}"
sim=$1
support=$2
tests=$3

list='HKLM\SYSTEM\CurrentControlSet\Services\usbser\Enum'
other='USB\VID_2341&PID_0043\85736323'
pryl='USB\VID_7A3E&PID_4C19\PRYL000000001'

# Runs inside with-simulator.sh, where PRYL_COM_PORT names the simulator's port.
run_case() {
  local test=$1 setup=$2
  case $setup in
    behind-other) bash "$support/wine-device-list.sh" "$other" COM99 "$pryl" "$PRYL_COM_PORT" ;;
    pryl) bash "$support/wine-device-list.sh" "$pryl" "$PRYL_COM_PORT" ;;
    missing-port) bash "$support/wine-device-list.sh" "$pryl" COM99 ;;
    count-zero)
      bash "$support/wine-device-list.sh" "$pryl" "$PRYL_COM_PORT"
      wine reg add "$list" /v Count /t REG_DWORD /d 0 /f >/dev/null ;;
    count-text)
      bash "$support/wine-device-list.sh" "$pryl" "$PRYL_COM_PORT"
      wine reg add "$list" /v Count /t REG_SZ /d 1 /f >/dev/null ;;
  esac
  # A name that matches no test runs nothing and passes: the case must have run and passed.
  local out
  out=$(wine "$tests" --gtest_filter="WineDiscovery.$test" 2>&1)
  local status=$?
  printf '%s\n' "$out"
  [ $status -eq 0 ] && grep -q '^\[  PASSED  \] 1 test\.' <<<"$out"
}
export -f run_case
export list other pryl support tests

status=0
while IFS='|' read -r test setup options; do
  echo "== $test"
  # shellcheck disable=SC2086
  bash "$support/with-simulator.sh" "$sim" $options -- bash -c 'run_case "$0" "$1"' "$test" "$setup" || status=1
done <<'EOF'
FindsThePrylListedAfterAnotherDevice|behind-other|--versions 0x10,0x21,0x03
WrongIdentityEndsAfterTheFirstRequest|pryl|--identity Velthar-Tech
APortAt9600BaudHasWrongLineSettings|pryl|--baud 9600
AListedPortThatDoesNotExistIsNotFound|missing-port|
CountZeroOpensNoPort|count-zero|
CountAsTextIsAStoreError|count-text|
EOF

bash "$support/wine-device-list.sh"
exit $status
