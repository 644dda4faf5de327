#!/usr/bin/env bash
# Runs a command on an X display of its own (tests/support/xvfb.sh), for a machine without a
# desktop; exits with the command's code.
#   with-xvfb.sh <command...>
set -u
if [ $# -lt 1 ]; then
  echo "usage: with-xvfb.sh <command...>" >&2
  exit 2
fi
. "$(dirname "$0")/xvfb.sh"
xvfb_start || exit 1
trap xvfb_stop EXIT
"$@"
exit $?
