#!/usr/bin/env bash
# Starts the real program under Wine with each kind of WinUSB library and compares what the user
# sees, in order, and how the library is released, with what each case expects; and checks that
# a library planted beside the program is never loaded.
# Usage: start_cases.sh <observe_start.exe> <program.exe> <complete winusb.dll> <lacking winusb.dll>
#        <WinUsbDll.cpp>; PRYL_COM_PORT names the simulated PRYL's COM port.
set -uo pipefail
observer=$1 program=$2 complete_dll=$3 lacking_dll=$4 binding_source=$5
: "${PRYL_COM_PORT:?names the COM port of the simulated PRYL}"

: "${WINEPREFIX:?}"

work=$(mktemp -d)
# The program takes the library from the system folder only: a stand-in goes there for a case
# (the Wine tests that start the program hold the same lock), and Wine's own is put back after.
system_folder=$WINEPREFIX/drive_c/windows/system32
cp -p "$system_folder/winusb.dll" "$work/wine-winusb.dll" || exit 1
trap 'cp -p "$work/wine-winusb.dll" "$system_folder/winusb.dll"; rm -f "$system_folder"/{release,loaded}.txt; rm -rf "$work"' EXIT
in_system_folder() {
  rm -f "$system_folder"/{release,loaded}.txt
  cp "$1" "$system_folder/winusb.dll"
}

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
#       [<folder whose record it is>]
check() {
  local name=$1 order=$2 exe=$3 expected=$4 released=$5 record=$6 record_folder=${7:-$(dirname "$3")}
  local seen trace
  seen=$(WINEDLLOVERRIDES=$order WINEDEBUG=-all,+loaddll wine "$observer" --device "$PRYL_COM_PORT" \
           "Z:${exe//\//\\}" 2>"$work/trace" | tr -d '\r')
  local problems=()
  [ "$seen" = "$expected" ] || problems+=("saw:"$'\n'"$seen"$'\n'"expected:"$'\n'"$expected")
  if grep -qi 'Unloaded module .*winusb\.dll' "$work/trace"; then trace=yes; else trace=no; fi
  [ "$trace" = "$released" ] || problems+=("library released by FreeLibrary: $trace, expected $released")
  if [ -n "$record" ]; then
    local got
    got=$(cat "$record_folder/release.txt" 2>/dev/null || echo "no record")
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
in_system_folder "$lacking_dll"
check "library without WinUsb_ReadPipe: the assertion failure and no window" \
  winusb=n "$program" \
  "box: Assertion failure (WinUsbDll.cpp, line $readpipe_line)"$'\nexit: 1' yes \
  "FreeLibrary, main window gone" "$system_folder"
in_system_folder "$complete_dll"
check "library with every entry point: released after the window is gone" \
  winusb=n "$program" \
  $'window\nloaded: system\nexit: 0' yes "FreeLibrary, main window gone" "$system_folder"
cp -p "$work/wine-winusb.dll" "$system_folder/winusb.dll"

# A library of that name beside the program never loads, even where the program's folder would
# be searched first (Windows does so for a library it does not know; Wine when told native first).
planted=$(program_beside planted "$complete_dll")
check "a library beside the program is passed over for the system's" \
  winusb=n,b "$planted" \
  $'window\nloaded: system\nexit: 0' yes ""
if [ -e "$(dirname "$planted")/loaded.txt" ]; then
  failures=$((failures + 1))
  echo "FAILED: the library beside the program was loaded"
else
  echo "ok: the library beside the program left no trace of a load"
fi

[ "$failures" -eq 0 ]
