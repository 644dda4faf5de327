#!/usr/bin/env bash
# scripts/demo on a machine without a display refuses before it installs or builds anything: the
# commands that install and build are stand-ins on PATH that write down each call.
# Usage: demo_without_display.sh <top of the checkout>
set -uo pipefail
top=$1
passed=0 failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
for command in apt apt-get dpkg dpkg-query sudo cmake ninja make wine wineboot wineserver; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$command" "$work" >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done

# A display number that no X server has.
dead=200
while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done

# case <what> <DISPLAY, or - for none> <exit code> <standard error, a bash regular expression> [argument...]
case_() {
  local what=$1 display=$2 code=$3 stderr=$4 problems="" got
  shift 4
  local environment=(PATH="$work/bin:$PATH" HOME="$work")
  [ "$display" = - ] || environment+=(DISPLAY="$display")
  rm -f "$work/calls"
  env -i "${environment[@]}" bash "$top/scripts/demo" "$@" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" = "$code" ] || problems+=" exit code $got, not $code;"
  [[ $(cat "$work/err") =~ $stderr ]] || problems+=" standard error: $(head -c 600 "$work/err");"
  [ ! -e "$work/calls" ] || problems+=" it ran: $(tr '\n' ';' <"$work/calls")"
  if [ -z "$problems" ]; then passed=$((passed + 1)); echo "ok   $what"; else failed=$((failed + 1)); echo "FAIL $what:$problems"; fi
}

advice="nothing was installed or built.*scripts/screenshots.*VNC viewer"
case_ "Linux demo, DISPLAY not set"   -        1 "^scripts/demo: no display .*\\(DISPLAY is not set\\); $advice"
case_ "Windows demo, DISPLAY not set" -        1 "^scripts/demo: no display .*\\(DISPLAY is not set\\); $advice" --windows
case_ "a display not running"         ":$dead" 1 "\\(no X server listens on DISPLAY=:$dead\\); $advice"
case_ "Windows, a display not running" ":$dead" 1 "\\(no X server listens on DISPLAY=:$dead\\); $advice" --windows
case_ "an unknown argument"           -        2 "^usage: scripts/demo \\[--windows\\]" --linux

# The stand-ins see what scripts/setup would install, so an empty record above means something.
env -i PATH="$work/bin:$PATH" HOME="$work" bash "$top/scripts/setup" demo >/dev/null 2>&1
if grep -q "apt-get install .* qt6-base-dev" "$work/calls" 2>/dev/null; then
  passed=$((passed + 1)); echo "ok   the stand-ins record what scripts/setup installs"
else
  failed=$((failed + 1)); echo "FAIL the stand-ins recorded no install by scripts/setup demo"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
