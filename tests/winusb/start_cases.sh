#!/usr/bin/env bash
# Starts the real program under Wine with each kind of WinUSB library and compares what the user
# sees, in order, and how the library is released, with what each case expects.
# Usage: start_cases.sh <observe_start.exe> <program.exe> <complete winusb.dll> <lacking winusb.dll>
#        <WinUsbDll.cpp>; PRYL_COM_PORT names the simulated PRYL's COM port.
set -uo pipefail
observer=$1 program=$2 complete_dll=$3 lacking_dll=$4 binding_source=$5
: "${PRYL_COM_PORT:?names the COM port of the simulated PRYL}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The line of the assertion that guards WinUsb_ReadPipe, which the report names.
readpipe_line=$(grep -n 'Resolve(WinUsb_ReadPipe,' "$binding_source" | cut -d: -f1)
[ -n "$readpipe_line" ] || { echo "no WinUsb_ReadPipe in $binding_source"; exit 1; }

# A copy of the program in a folder of its own, with the given library beside it.
program_beside() {
  mkdir -p "$work/$1"
  cp "$program" "$work/$1/"
  [ -z "$2" ] || cp "$2" "$work/$1/winusb.dll"
  echo "$work/$1/$(basename "$program")"
}

failures=0
# check <case> <load order> <program> <expected lines> <released: yes|no> <release record or "">
check() {
  local name=$1 order=$2 exe=$3 expected=$4 released=$5 record=$6
  local seen trace
  seen=$(WINEDLLOVERRIDES=$order WINEDEBUG=-all,+loaddll wine "$observer" --device "$PRYL_COM_PORT" \
           "Z:${exe//\//\\}" 2>"$work/trace" | tr -d '\r')
  local problems=()
  [ "$seen" = "$expected" ] || problems+=("saw:"$'\n'"$seen"$'\n'"expected:"$'\n'"$expected")
  if grep -qi 'Unloaded module .*winusb\.dll' "$work/trace"; then trace=yes; else trace=no; fi
  [ "$trace" = "$released" ] || problems+=("library released by FreeLibrary: $trace, expected $released")
  if [ -n "$record" ]; then
    local got
    got=$(cat "$(dirname "$exe")/release.txt" 2>/dev/null || echo "no record")
    [ "$got" = "$record" ] || problems+=("stand-in released: $got, expected $record")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $name"
  else
    failures=$((failures + 1))
    echo "FAILED: $name"
    printf '%s\n' "${problems[@]}"
  fi
}

check "Wine's library: all entry points resolve, the window opens" \
  winusb=b "$program" \
  $'window\nloaded: system\nexit: 0' yes ""
check "library disabled: the message, then the normal start" \
  winusb=d "$program" \
  $'box: Error: WINUSB.DLL could not be loaded !!\nwindow\nloaded: none\nexit: 0' no ""
check "library without WinUsb_ReadPipe: the assertion failure and no window" \
  winusb=n "$(program_beside lacking "$lacking_dll")" \
  "box: Assertion failure (WinUsbDll.cpp, line $readpipe_line)"$'\nexit: 1' yes \
  "FreeLibrary, main window gone"
check "library with every entry point beside the program: released after the window is gone" \
  winusb=n "$(program_beside complete "$complete_dll")" \
  $'window\nloaded: beside the program\nexit: 0' yes "FreeLibrary, main window gone"

[ "$failures" -eq 0 ]
