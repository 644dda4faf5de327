#!/usr/bin/env bash
# The Linux program's --help and --version answer before the toolkit starts, so without a display;
# a start without a display ends with one plain line on standard error and a failure.
# Usage: program_without_display.sh <version> [emulator...] <PRYL_Controller_Application>
set -uo pipefail
version=$1
shift
program=("$@")
name=PRYL_Controller_Application
passed=0 failed=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# A display number that no X server has.
dead=200
while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done

# case <what> <DISPLAY, or - for none> <exit code> <standard output> <standard error> [argument...]
# Each output is a bash regular expression of the whole text, or - for an empty one.
case_() {
  local what=$1 display=$2 code=$3 stdout=$4 stderr=$5 problems="" got
  shift 5
  local environment=(PATH="$PATH" HOME="${HOME:-/}")
  [ "$display" = - ] || environment+=(DISPLAY="$display")
  env -i "${environment[@]}" timeout 60 "${program[@]}" "$@" >"$out" 2>"$err"
  got=$?
  [ "$got" = "$code" ] || problems+=" exit code $got, not $code;"
  matches "$stdout" "$out" || problems+=" standard output: $(head -c 400 "$out");"
  matches "$stderr" "$err" || problems+=" standard error: $(head -c 400 "$err");"
  if [ -z "$problems" ]; then passed=$((passed + 1)); echo "ok   $what"; else failed=$((failed + 1)); echo "FAIL $what:$problems"; fi
}
matches() {  # matches <regex or -> <file>
  local text
  text=$(cat "$2")
  if [ "$1" = - ]; then [ -z "$text" ]; else [[ $text =~ $1 ]]; fi
}

usage="^Usage: $name \\[option\\]"$'\n'
case_ "help"                   -         0 "$usage.*  --version  .*Exit codes:" -  --help
case_ "help among other words" -         0 "$usage"                             -  -x --help
case_ "help with a display set" ":$dead" 0 "$usage"                             -  --help
case_ "version"                -         0 "^$name $version\$"                  -  --version
case_ "an unknown argument"    -         2 - "^$name: unknown argument \"--verbose\""$'\n'"Try '$name --help'.\$" --verbose
case_ "no display"             -         1 - "^$name: no display to open the window on \\(DISPLAY is not set\\)\\.\$"
case_ "a display not running"  ":$dead"  1 - "^$name: cannot open the window: could not connect to display :$dead\\.\$"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
