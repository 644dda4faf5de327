#!/usr/bin/env bash
# Makes the Wine prefix the Windows suites run in (WINEPREFIX), once: a fresh 32-bit prefix, with
# the window's fonts mapped to ones that Debian ships, so the program looks as it should.
set -euo pipefail
: "${WINEPREFIX:?}"
if [ ! -f "$WINEPREFIX/.prepared" ]; then
  echo "Preparing Wine in $WINEPREFIX (only the first time)..." >&2
  mkdir -p "$WINEPREFIX"
  WINEARCH=win32 wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Calibri /t REG_SZ /d Carlito /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.prepared"
fi
# Wine ships a Tahoma that this Wine does not find by itself.
wine_tahoma=/usr/share/wine/fonts/tahoma.ttf
fonts_dir=$WINEPREFIX/drive_c/windows/Fonts
if [ -f "$wine_tahoma" ] && [ ! -e "$fonts_dir/tahoma.ttf" ]; then
  mkdir -p "$fonts_dir" && ln -sf "$wine_tahoma" "$fonts_dir/tahoma.ttf"
fi
