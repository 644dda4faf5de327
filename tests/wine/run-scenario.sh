#!/bin/bash
# One end-to-end scenario of the Windows program under Wine, with a display from
# with-wine-display.sh, the device list in the Wine registry and a simulated PRYL on a COM port.
#
#   run-scenario.sh <scenario> <program.exe> <pryl-wine-driver.exe> <pryl-sim>
#
# Scenarios: session, keyboard, screen_reader, device_statuses, no_device, reconnect, removal_notice, silent_close,
# silent_return; and screenshot, which takes a picture of the window with a channel selected into
# PRYL_SCREENSHOT, and focus_screenshot, the same after Tab and Down, with the focus cue. Needs WINEPREFIX; the registry's device list is left empty afterwards.
set -u

me=run-scenario.sh
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
serial=PRYL000000001

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

register_device() { bash "$here/../support/wine-device-list.sh" "USB\\VID_7A3E&PID_4C19\\$serial" "$1"; }

# An empty list, as the serial driver keeps it with nothing plugged in.
forget_devices() { bash "$here/../support/wine-device-list.sh" || true; }

# The keyboard goes to the foreground window of a desktop, which every Wine program of the prefix
# shares: the program and its driver get one of their own, where no window of a suite run beside
# them takes the focus or the keys.
drive() {
  echo "-- $program ${*@Q}"
  wine "$driver" --own-desktop "$(windows_path "$program")" "$@"
}

# Run by with-simulator.sh while the driver clicks through a session in which the simulated PRYL
# hangs up: once the driver has made it hang up, another PRYL (another serial number) takes its
# COM link, and after the program has asked it who it is, the first PRYL's serial number comes back
# on the link, logging to the first one's log. Checks that the other one was never taken.
replug_on_the_link() {
  local sim=$1 link=$WINEPREFIX/dosdevices/${PRYL_COM_PORT,,} work
  work=$(dirname "$PRYL_SIM_LOG_UNIX")
  until grep -qx "# hang-up" "$PRYL_SIM_LOG_UNIX" 2>/dev/null; do sleep 0.1; done
  "$sim" --serial PRYL000000002 --link "$link" --log "$work/other.log" >/dev/null &
  local other=$!
  for _ in $(seq 300); do grep -qx "11 0 0" "$work/other.log" 2>/dev/null && break; sleep 0.1; done
  # Long enough for a second look at it.
  sleep 1.5
  kill "$other"
  wait "$other"
  "$sim" --serial "$serial" --link "$link" --log "$PRYL_SIM_LOG_UNIX" >/dev/null &
  echo $! >"$work/back.pid"
  if ! grep -qx "11 0 0" "$work/other.log"; then
    echo "FAIL the program never asked the other PRYL who it is"
    return 1
  fi
  if grep -qvE "^(1|2|11) 0 0$" "$work/other.log"; then
    echo "FAIL the other PRYL was taken: $(tr '\n' '|' <"$work/other.log")"
    return 1
  fi
  echo "ok   the other PRYL on the link was asked and not taken"
}

# Run by with-simulator.sh: the device list names the simulator's port.
if [ "${1:-}" = "--listed-device" ]; then
  shift
  program=$1 driver=$2
  shift 2
  register_device "$PRYL_COM_PORT" || exit 1
  set -- "${@/#removed=COM_PORT/removed=$PRYL_COM_PORT}"
  if [ -n "${PRYL_REPLUG_SIM:-}" ]; then
    replug_on_the_link "$PRYL_REPLUG_SIM" &
    replugging=$!
    drive "$@"
    drove=$?
    wait "$replugging"
    replugged=$?
    work=$(dirname "$PRYL_SIM_LOG_UNIX")
    if [ -f "$work/back.pid" ]; then
      kill "$(cat "$work/back.pid")" 2>/dev/null
      wait "$(cat "$work/back.pid")" 2>/dev/null
    fi
    [ "$drove" -eq 0 ] && [ "$replugged" -eq 0 ]
    exit $?
  fi
  if [ -z "${PRYL_SCREENSHOT:-}" ]; then
    drive "$@"
    exit $?
  fi
  # Wine's own desktop draws the window's frame and caption, which no window manager does here.
  out=$(mktemp) || exit 1
  wine explorer /desktop=pryl,640x720 "$driver" "$(windows_path "$program")" "$@" >"$out" 2>&1 &
  for _ in $(seq 600); do
    grep -q -e "^ok   pause" -e "^FAIL" "$out" && break
    sleep 0.1
  done
  import -window "pryl - Wine desktop" "$PRYL_SCREENSHOT"
  wait
  cat "$out"
  rm -f "$out"
  exit 0
fi

if [ $# -ne 4 ]; then
  echo "usage: $me <scenario> <program.exe> <pryl-wine-driver.exe> <pryl-sim>" >&2
  exit 2
fi
scenario=$1
program=$(realpath -- "$2") driver=$(realpath -- "$3") sim=$(realpath -- "$4")
: "${WINEPREFIX:?}"

# On a display of its own; the device list is emptied on every way out.
if [ -z "${PRYL_SCENARIO_ON_DISPLAY:-}" ]; then
  PRYL_SCENARIO_ON_DISPLAY=1 exec "$here/with-wine-display.sh" "$self" "$@"
fi
trap forget_devices EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

with_device() { "$here/../support/with-simulator.sh" "$sim" "$@" -- "$self" --listed-device "$program" "$driver" "${steps[@]}"; }

case $scenario in
  session)
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." "checked=none" log-from-here
      "click=   Channel 3" "status=Operation successful" "log=9 0 1 2" "checked=   Channel 3"
      "click=   Channel 8" "status=Operation successful" "log=9 0 1 7" "checked=   Channel 8"
      # A click on the channel already selected sends nothing: the next request is the disable.
      "click=   Channel 8"
      "click=Disable all Channels" "status=All Channels disabled" "log=6 0 0" "checked=none"
      close exit=0)
    with_device
    ;;
  keyboard)
    # By keyboard alone, what the program adds to the toolkit's keys (tests/toolkit): the focus
    # starts in the status box, focus cues show once the keyboard moves it, an arrow that selects a
    # channel sends it to the PRYL, Enter on the disable button sends the disable and clears the
    # channels (the first is the group's stop again), and typing stays in the status box.
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." "focus=status box" log-from-here
      key=tab "focus=   Channel 1" cues=shown
      key=down "focus=   Channel 2" "status=Operation successful" "log=9 0 1 1" "checked=   Channel 2"
      key=tab "focus=Disable all Channels" key=enter "status=All Channels disabled" "log=6 0 0" "checked=none"
      key=shift+tab "focus=   Channel 1" key=shift+tab "focus=status box" type=abc close exit=0)
    with_device
    ;;
  screen_reader)
    # What a screen reader finds, read through the system's accessibility API as readers read it:
    # every object with its role, name, value and parent, the channel buttons in their group.
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." "click=   Channel 3" "status=Operation successful"
      "objects=$(windows_path "$here/screen_reader_objects.txt")" "read=status box=Status" close exit=0)
    with_device
    ;;
  device_statuses)
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." log-from-here
      "click=   Channel 1" "status=Unrecognized command" "log=9 0 1 0" "checked=none"
      "click=Disable all Channels" "status=Invalid string size" "log=6 0 0" "checked=none"
      close exit=0)
    with_device --status 9 1 --status 6 3
    ;;
  reconnect)
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." log-from-here
      "click=   Channel 3" "status=Operation successful" "log=9 0 1 2"
      "control=hang-up"
      "click=   Channel 5" "status=Sending the command to the PRYL failed; the port is closed." "checked=   Channel 3"
      "status=Reconnected to PRYL." "checked=none"
      "log=1 0 0" "log=2 0 0" "log=11 0 0" "log=3 0 0" "log=4 0 0" "log=5 0 0"
      "click=   Channel 4" "status=Operation successful" "log=9 0 1 3" "checked=   Channel 4"
      close exit=0)
    export PRYL_REPLUG_SIM=$sim
    with_device
    ;;
  removal_notice)
    # Windows says the port was removed while the window is idle; Wine announces no arrivals, so
    # the window's look at the device list finds the PRYL, which never left, and its tries, the
    # first at once and the rest on the back-off, take it back once it gives its serial number
    # with status 0 again (until then each try fails at once).
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." log-from-here
      "click=   Channel 2" "status=Operation successful" "log=9 0 1 1"
      "control=status 11 1"
      "removed=COM_PORT" "status=The PRYL was unplugged; waiting for it to come back."
      "click=   Channel 6" "status=The PRYL is not connected; waiting for it to come back."
      "control=reset" "status=Reconnected to PRYL." "checked=none" log-from-here
      "click=   Channel 6" "status=Operation successful" "log=9 0 1 5"
      close exit=0)
    with_device
    ;;
  silent_close | silent_return)
    # The PRYL stays listed on its COM port but stops answering: the click's command uses its
    # whole read budget and fails, and the window waits. Its tries are short, so a click during
    # one gets the waiting line and sends nothing, and a close asked for during one ends the
    # program once it is over; or the PRYL answers again and a try on the back-off takes it back,
    # with nothing announced (Wine announces no arrivals).
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." log-from-here
      "click=   Channel 3" "status=Operation successful" "log=9 0 1 2"
      "control=silent-after 0"
      "click=   Channel 5" "slow-status=The PRYL did not answer; the port is closed." "log=9 0 1 4"
      "checked=   Channel 3" "log=1 0 0")
    if [ "$scenario" = silent_close ]; then
      steps+=("click=   Channel 6" "status=The PRYL is not connected; waiting for it to come back."
        "checked=   Channel 3" "log=1 0 0" close exit=0)
    else
      steps+=("control=reset" "status=Reconnected to PRYL." "checked=none" log-from-here
        "click=   Channel 4" "status=Operation successful" "log=9 0 1 3" "checked=   Channel 4"
        close exit=0)
    fi
    with_device
    ;;
  no_device)
    forget_devices
    drive "status=Searching for PRYL..." hidden "box=No device(s) found. Application will now terminate." \
      exit=0 || exit 1
    # Listed, but its port is not there.
    register_device COM31 || exit 1
    drive "status=Searching for PRYL..." hidden "box=No device(s) found. Application will now terminate." \
      exit=0
    ;;
  screenshot)
    : "${PRYL_SCREENSHOT:?}"
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." "click=   Channel 3"
      "status=Operation successful" "pause=1000" "pause=2000" close exit=0)
    with_device
    ;;
  focus_screenshot)
    : "${PRYL_SCREENSHOT:?}"
    steps=("status=Searching for PRYL..." "status=Connected to PRYL." key=tab key=down "focus=   Channel 2"
      "status=Operation successful" "pause=1000" "pause=2000" close exit=0)
    with_device
    ;;
  *)
    echo "$me: unknown scenario $scenario" >&2
    exit 2
    ;;
esac
