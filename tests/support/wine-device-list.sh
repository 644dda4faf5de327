#!/usr/bin/env bash
# Writes the serial driver's device list into the Wine prefix's registry (WINEPREFIX), as Windows
# keeps it for plugged-in devices: wine-device-list.sh [<instance identifier> <port> ...]
# Each identifier is the part after HKLM\SYSTEM\CurrentControlSet\Enum\, such as
# USB\VID_7A3E&PID_4C19\PRYL000000001; no arguments leaves an empty list.
set -euo pipefail
: "${WINEPREFIX:?}"
list='HKLM\SYSTEM\CurrentControlSet\Services\usbser\Enum'
wine reg delete "$list" /f >/dev/null 2>&1 || true
wine reg add "$list" /f >/dev/null
count=0
while [ $# -ge 2 ]; do
  wine reg add "$list" /v "$count" /t REG_SZ /d "$1" /f >/dev/null
  wine reg add "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\$1\\Device Parameters" /v PortName /t REG_SZ /d "$2" /f >/dev/null
  count=$((count + 1))
  shift 2
done
wine reg add "$list" /v Count /t REG_DWORD /d "$count" /f >/dev/null
