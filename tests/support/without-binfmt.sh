#!/usr/bin/env bash
# Runs a command where the kernel hands no foreign program to an emulator by itself: in a user
# namespace with a binfmt_misc of its own, where no handler is registered. A cross-build, or a
# cross-built suite, that ran a target program without going through qemu-user fails there as on
# a machine without qemu's handlers. Where the kernel gives no such namespace (before Linux 6.7,
# or user namespaces forbidden), the command runs as it is.
#   without-binfmt.sh <command...>
set -u
if [ $# -lt 1 ]; then
  echo "usage: without-binfmt.sh <command...>" >&2
  exit 2
fi
if unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null; then
  exec unshare --user --map-root-user --mount sh -c \
    'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && exec "$@"' sh "$@"
fi
echo "without-binfmt.sh: this kernel gives no binfmt_misc of a user namespace's own: $1 runs with the machine's handlers, and a foreign program run without the emulator goes unnoticed" >&2
exec "$@"
