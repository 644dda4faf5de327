#!/bin/bash
# Runs a Windows program under Wine with a simulated PRYL on a COM port.
#
#   with-simulator.sh <pryl-sim> [simulator options] -- <command...>
#
# Starts pryl-sim in a fresh directory, links a free COM5..COM30 in the Wine prefix's dosdevices
# to its port, and runs the command with:
#   PRYL_COM_PORT                           the port's name, such as COM5
#   PRYL_SIM_CONTROL, PRYL_SIM_LOG          the control FIFO and the request log as Windows paths
#   PRYL_SIM_CONTROL_UNIX, PRYL_SIM_LOG_UNIX  the same as Unix paths
# Exits with the command's code; the simulator and the link go in any case.
set -u

me=with-simulator.sh
if [ -z "${WINEPREFIX:-}" ]; then
  echo "$me: WINEPREFIX is not set" >&2
  exit 2
fi
if [ $# -lt 3 ]; then
  echo "usage: $me <pryl-sim> [simulator options] -- <command...>" >&2
  exit 2
fi
sim=$1
shift
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sim_args+=("$1")
  shift
done
if [ $# -lt 2 ]; then
  echo "$me: no command after --" >&2
  exit 2
fi
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/pryl-sim.XXXXXX") || exit 1
sim_pid=
link=

cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  [ -n "$link" ] && rm -f "$link"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The file exists before the simulator starts, so the first look never finds it missing.
: >"$dir/port"
"$sim" --control "$dir/control" --log "$dir/requests.log" "${sim_args[@]}" >"$dir/port" &
sim_pid=$!

port=
# The bound, a minute, is for a very busy machine: the simulator prints its port at once.
for _ in $(seq 1200); do
  # Only a whole line: a path still being written must not be taken for the port.
  if IFS= read -r port <"$dir/port" 2>/dev/null && [ -n "$port" ]; then break; fi
  port=
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "$me: the simulator did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "$me: the simulator printed no port" >&2
  exit 1
fi

# A COM number is taken while its link points at a live port; a dangling one is left over from a
# run that was killed. Choosing and linking happen under one lock so parallel runs never collide.
mkdir -p "$WINEPREFIX/dosdevices"
com=
{
  flock 9
  for n in $(seq 5 30); do
    candidate="$WINEPREFIX/dosdevices/com$n"
    if [ -e "$candidate" ]; then continue; fi
    rm -f "$candidate"
    ln -s "$port" "$candidate" && com=$n && link=$candidate
    break
  done
} 9>"$WINEPREFIX/.pryl-com-ports.lock"
if [ -z "$com" ]; then
  echo "$me: no free COM port from COM5 to COM30 in $WINEPREFIX/dosdevices" >&2
  exit 1
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

export PRYL_COM_PORT="COM$com"
export PRYL_SIM_CONTROL_UNIX="$dir/control"
export PRYL_SIM_LOG_UNIX="$dir/requests.log"
PRYL_SIM_CONTROL=$(windows_path "$PRYL_SIM_CONTROL_UNIX")
PRYL_SIM_LOG=$(windows_path "$PRYL_SIM_LOG_UNIX")
export PRYL_SIM_CONTROL PRYL_SIM_LOG

"$@"
exit $?
