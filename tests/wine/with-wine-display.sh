#!/bin/bash
# Runs a command for Wine with a display, in the prefix WINEPREFIX prepared for the window. The
# display is DISPLAY when it is set (scripts/test gives all Windows suites one), else an Xvfb of
# its own.
# Exits with the command's code.
#
#   with-wine-display.sh <command...>
set -u

me=with-wine-display.sh
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?}"
if [ $# -lt 1 ]; then
  echo "usage: $me <command...>" >&2
  exit 2
fi

"$here/../support/prepare-wineprefix.sh" || exit 1
. "$here/../support/xvfb.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/pryl-display.XXXXXX") || exit 1
cleanup() {
  [ -n "${command_pid:-}" ] && kill "$command_pid" 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    # Wine's desktop process lives on this display until the prefix's Wine processes have ended.
    timeout 20 wineserver -w
    xvfb_stop
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ]; then
  # Wine's desktop belongs to the display of the server's first program: let a server started
  # without this display end first.
  timeout 60 wineserver -w
  xvfb_start 1280x1024x24 || exit 1
fi
# Wine's server reports to its standard error when a simulated port hangs up; that report goes to
# a file of its own. Nothing happens when a server for the prefix runs already.
wineserver 2>"$dir/wineserver.log"

# Wine starts its desktop and services from the first program that needs them, with that
# program's output, and they keep it until the prefix's last program ends: ctest would wait for
# them. So the command writes to a file, shown as it grows and to its end once the command ends;
# the file is there before tail looks, however late the command's shell opens it.
: >"$dir/output"
"$@" >>"$dir/output" 2>&1 &
command_pid=$!
tail -n +1 -f --pid="$command_pid" "$dir/output"
wait "$command_pid"
code=$?
command_pid=
exit $code
