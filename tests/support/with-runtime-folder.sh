#!/usr/bin/env bash
# Runs a command with a runtime folder of its own (XDG_RUNTIME_DIR), made fresh and removed when
# it ends: what a desktop session's services put there (the accessibility bus's socket, dconf's
# files, Qt's) then meets no other run's, in this clone or another. Exits with the command's code.
#   with-runtime-folder.sh <command...>
set -u
if [ $# -lt 1 ]; then
  echo "usage: with-runtime-folder.sh <command...>" >&2
  exit 2
fi
runtime=$(mktemp -d "${TMPDIR:-/tmp}/pryl-runtime.XXXXXX") || exit 1
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime "$@"
exit $?
