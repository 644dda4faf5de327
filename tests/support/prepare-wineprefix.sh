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
# Wine ships fonts that this Wine does not find by itself: Tahoma, the window's, and Marlett, whose
# symbols its window frames draw on their minimize, maximize and close buttons.
fonts_dir=$WINEPREFIX/drive_c/windows/Fonts
for font in tahoma.ttf marlett.ttf; do
  if [ -f "/usr/share/wine/fonts/$font" ] && [ ! -e "$fonts_dir/$font" ]; then
    mkdir -p "$fonts_dir" && ln -sf "/usr/share/wine/fonts/$font" "$fonts_dir/$font"
  fi
done
