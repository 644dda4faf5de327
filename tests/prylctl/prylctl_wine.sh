#!/usr/bin/env bash
# prylctl.exe under Wine against the simulated PRYL on $PRYL_COM_PORT (see with-simulator.sh):
# prylctl_wine.sh <prylctl.exe> <serial number the simulator reports>
set -uo pipefail
exe=$1 serial=$2
here=$(cd "$(dirname "$0")" && pwd)
passed=0 failed=0
expect() {  # expect <what> <expected> <actual>
  if [ "$2" == "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fi
}
run() { wine "$exe" "$@" 2>/dev/null | tr -d '\r'; }

bash "$here/../support/wine-device-list.sh" "USB\\VID_7A3E&PID_4C19\\$serial" "$PRYL_COM_PORT"

expect "list" "$serial  $PRYL_COM_PORT  PRX-6120  bootloader V1.2  software V2.0  hardware V1.0" "$(run list)"
expect "select" "Operation successful" "$(run select 3)"
expect "bytes on the wire" "9 0 1 2" "$(tail -n 1 "$PRYL_SIM_LOG_UNIX")"
expect "json off" "{\"version\": 1, \"serial\": \"$serial\", \"command\": \"off\", \"ok\": true, \"status\": 0, \"message\": \"All Channels disabled\"}" "$(run --json off)"
expect "cycle" "All Channels disabled
Operation successful" "$(run cycle 6 --delay 0.2)"
expect "cycle's bytes on the wire" "6 0 0|9 0 1 5" "$(tail -n 2 "$PRYL_SIM_LOG_UNIX" | paste -sd '|')"
wine "$exe" select 9 >/dev/null 2>&1; expect "usage error exit code" 2 "$?"
wine "$exe" cycle 2 --delay 3601 >/dev/null 2>&1; expect "a delay above an hour: exit code" 2 "$?"
expect "select by port" "Operation successful" "$(run select 4 --device "$PRYL_COM_PORT")"
expect "bytes on the wire, by port" "9 0 1 3" "$(tail -n 1 "$PRYL_SIM_LOG_UNIX")"
expect "a port named in lower case" "All Channels disabled" "$(run off --device "${PRYL_COM_PORT,,}")"
wine "$exe" select 4 --device COM99 >/dev/null 2>&1; expect "a port that is no PRYL's: exit code" 3 "$?"
expect "a port that is no PRYL's: the message" "prylctl: COM99 is not a PRYL: no USB serial device with the PRYL's vendor and product IDs (7a3e, 4c19) is on it" \
  "$(wine "$exe" info --device COM99 2>&1 >/dev/null | tr -d '\r')"
wine "$exe" info --device LPT1 >/dev/null 2>&1; expect "a name that is no serial port's: exit code" 3 "$?"
expect "version" "prylctl 1.0" "$(run --version)"

bash "$here/../support/wine-device-list.sh"
wine "$exe" info >/dev/null 2>&1; expect "no device exit code" 3 "$?"
wine "$exe" wait --timeout 1 >/dev/null 2>&1; expect "wait timeout exit code" 3 "$?"

# wait looks again once a second: the PRYL put on the list while it waits is found.
out=$(mktemp)
wine "$exe" wait --serial "$serial" --timeout 30 >"$out" 2>"$out.err" &
waiting=$!
sleep 3
bash "$here/../support/wine-device-list.sh" "USB\\VID_7A3E&PID_4C19\\$serial" "$PRYL_COM_PORT"
wait "$waiting"; expect "wait exit code" 0 "$?"
expect "wait prints as info" "$serial  $PRYL_COM_PORT  PRX-6120  bootloader V1.2  software V2.0  hardware V1.0" "$(tr -d '\r' <"$out")"
cat "$out.err"; rm -f "$out" "$out.err"
bash "$here/../support/wine-device-list.sh"

echo "prylctl under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
