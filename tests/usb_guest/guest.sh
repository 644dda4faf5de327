#!/bin/bash
# The suite inside the guest, run as its first process: two PRYLs as USB gadgets on dummy_hcd,
# each an ACM function served by pryl-sim on its /dev/ttyGS*, reached from the host side of the
# same kernel through cdc_acm as /dev/ttyACM*. The packaged programs run from WORK/deb.
# Writes WORK/results/kernel, report (a line per case) and summary, then powers the guest off.
work=$1
results=$work/results
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
bin=$work/deb/usr/bin
sim=$work/bin/pryl-sim
gadgets=/sys/kernel/config/usb_gadget
caption="Velthar Technologies PRYL Controller App Version 1.0"
discovery="1 0 0,2 0 0,11 0 0,3 0 0,4 0 0,5 0 0"
passed=0 failed=0

finish() {
  echo "usb guest: $passed passed, $failed failed" >"$results/summary"
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
trap finish EXIT
uname -r >"$results/kernel"
: >"$results/report"

say() { echo "usb-guest: $(cut -d' ' -f1 /proc/uptime) s: $*" >/dev/console; }
# A case collects its problems in $problems; record ends it.
record() {
  if [[ -z $problems ]]; then
    passed=$((passed + 1)); echo "ok   $1" >>"$results/report"
  else
    failed=$((failed + 1)); printf 'FAIL %s%s\n' "$1" "$problems" >>"$results/report"
  fi
  problems=''
}
problem() { problems+=$'\n    '"$*"; }
# Waits up to $1 tenths of a second for the command after it to succeed. Counted on the clock:
# under emulation each try can take longer than the pause between tries.
within() {
  local now=${EPOCHREALTIME/./} end
  end=$((now / 100000 + $1))
  shift
  until "$@"; do
    now=${EPOCHREALTIME/./}
    ((now / 100000 >= end)) && return 1
    sleep 0.1
  done
}

# ---- PRYLs as gadgets: $1 is the name (A, B), its serial number PRYL<name>0000000<n>; $3 another
# product ID makes a USB serial device that answers as a PRYL but is none.
declare -A serial udc tty
make_pryl() {
  local name=$1 n=$2 product=${3:-0x4c19} g=$gadgets/pryl$1
  serial[$name]=PRYL${name}0000000$n
  udc[$name]=$(ls /sys/class/udc | sed -n "${n}p")
  mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409" "$g/functions/acm.usb0"
  echo 0x7a3e >"$g/idVendor"
  echo "$product" >"$g/idProduct"
  echo "${serial[$name]}" >"$g/strings/0x409/serialnumber"
  echo "Velthar Technologies" >"$g/strings/0x409/manufacturer"
  echo PRYL >"$g/strings/0x409/product"
  echo ACM >"$g/configs/c.1/strings/0x409/configuration"
  ln -s "$g/functions/acm.usb0" "$g/configs/c.1/"
  tty[$name]=/dev/ttyGS$(cat "$g/functions/acm.usb0/port_num")
  within 50 test -c "${tty[$name]}" || say "no ${tty[$name]}"
  "$sim" --tty "${tty[$name]}" --serial "${serial[$name]}" --log "$results/$name.requests" \
    --control "/run/$name.control" >/dev/null 2>"$results/$name.sim-errors" &
}
# The host side's port of a PRYL, found through sysfs as the program finds it: ttyACM0 etc.
port_of() {
  local d
  for d in /sys/class/tty/ttyACM*; do
    [[ $(cat "$d/device/../serial" 2>/dev/null) == "${serial[$1]}" ]] && { basename "$d"; return 0; }
  done
  return 1
}
plug() {
  echo "${udc[$1]}" >"$gadgets/pryl$1/UDC"
  within 100 port_of "$1" >/dev/null || say "PRYL $1 did not appear"
  if [[ -n $udevd ]]; then udevadm settle -t 20; fi
}
gone() { ! port_of "$1" >/dev/null; }
unplug() {
  echo "" >"$gadgets/pryl$1/UDC"
  within 100 gone "$1" || say "PRYL $1 did not go"
  if [[ -n $udevd ]]; then udevadm settle -t 20; fi
}
control() { echo "$2" >"/run/$1.control"; }
forget_requests() { local p; for p in A B X; do [[ -f $results/$p.requests ]] && : >"$results/$p.requests"; done; }
# The requests a PRYL received, comma-separated, without the control lines.
requests_of() { grep -v '^#' "$results/$1.requests" | paste -sd, -; }
expect_requests() {
  local name=$1 want=$2 got
  [[ $want == - ]] && want=''
  want=${want//D/$discovery}
  got=$(requests_of "$name")
  [[ $got == "$want" ]] || problem "PRYL $name received [$got], expected [$want]"
}

# ---- What goes on around a command of the table (its "while" column).
holder=''
held() { ! flock -n "$1" true; }
while_hold_A() {
  local dev=/dev/$(port_of A)
  (exec 9<>"$dev" && flock 9 && exec sleep 60) &
  holder=$!
  within 50 held "$dev" || say "$dev was not taken"
}
while_unplug_A_on_select() {
  control A "silent-command 9"
  ( within 200 grep -q '^9 0 1' "$results/A.requests" && unplug A ) &
  unplugger=$!
}
while_plug_A_soon() {
  unplug A
  (sleep 2 && plug A) &
  plugger=$!
}
# A change event, as `udevadm trigger` without --action and other packages' scripts send: udevd
# runs the rules again and replaces what its database holds for the port. TAGS keeps a tag once
# set; CURRENT_TAGS holds those of the last event.
while_change_A() {
  local dev=/dev/$(port_of A) properties link=/dev/pryl/${serial[A]}
  udevadm trigger --action=change "/sys/class/tty/$(port_of A)"
  udevadm settle -t 20
  properties=$(udevadm info -q property -n "$dev")
  grep -qx 'ID_MM_DEVICE_IGNORE=1' <<<"$properties" || problem "ID_MM_DEVICE_IGNORE gone after a change event"
  grep -Eq '^CURRENT_TAGS=.*:uaccess:' <<<"$properties" || problem "the uaccess tag gone after a change event"
  [[ $(readlink -f "$link") == "$dev" ]] || problem "$link gone after a change event"
}
after_change_A() { :; }
after_plug_A_soon() { wait "$plugger"; }
after_hold_A() { kill "$holder"; wait "$holder" 2>/dev/null; }
after_unplug_A_on_select() { wait "$unplugger"; control A reset; plug A; }

# Strips the blanks around the value of the variable named $1.
trim() {
  local -n value=$1
  value=${value#"${value%%[![:space:]]*}"}
  value=${value%"${value##*[![:space:]]}"}
}
# ---- prylctl: each row runs one command and checks its exit status, its output and the bytes
# each PRYL received. Output patterns are extended regular expressions, several joined by " && ",
# each to match a line (with "! " before it: to match none); "-" expects no output. Requests:
# comma-separated lines of bytes, D for discovery's six, "-" for none.
run_rows() {
  local field name user args status out err reqA reqB while got
  while IFS='|' read -r name user args status out err reqA reqB while; do
    for field in name user args status out err reqA reqB while; do trim "$field"; done
    [[ -z $name || $name == \#* ]] && continue
    say "prylctl $name"
    local ports
    ports=$(for p in A B; do port_of $p >/dev/null && echo "$p=$(port_of $p)"; done)
    [[ $while != - ]] && "while_$while"
    forget_requests
    local as=()
    [[ $user == nobody ]] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    # An account without a seat, in the group that owns the ports.
    [[ $user == dialout ]] && as=(setpriv --reuid=65534 --regid=65534 --groups="$(getent group dialout | cut -d: -f3)")
    for p in A B X; do args=${args//@$p/$(port_of $p || echo "ttyACM-of-$p")}; done
    got=0
    timeout 60 "${as[@]}" "$bin/prylctl" $args </dev/null >"$results/out" 2>"$results/err" || got=$?
    [[ $while != - ]] && "after_$while"
    [[ $got == 124 ]] && problem "prylctl $args did not end within 60 s"
    [[ $got == "$status" ]] || problem "prylctl $args exited with $got, expected $status"
    check_output out "$out" "$ports"
    check_output err "$err" "$ports"
    expect_requests A "$reqA"
    expect_requests B "$reqB"
    [[ -s $results/X.requests ]] && problem "the device that is no PRYL received [$(requests_of X)]"
    [[ -n $problems ]] && problems+=$'\n    '"ports: $(echo $ports); stdout: $(cat "$results/out"); stderr: $(cat "$results/err")"
    record "prylctl $name"
  done
}
# Patterns may name a PRYL's port as @A or @B.
check_output() {
  local file=$results/$1 patterns=$2 pattern
  for p in A B X; do patterns=${patterns//@$p/$(port_of $p || echo "ttyACM-of-$p")}; done
  if [[ $patterns == - ]]; then
    [[ -s $file ]] && problem "std$1 is not empty"
    return
  fi
  while read -r pattern; do
    if [[ $pattern == '! '* ]]; then
      grep -Eq -- "${pattern#! }" "$file" && problem "a line of std$1 matches: ${pattern#! }"
    else
      grep -Eq -- "$pattern" "$file" || problem "no line of std$1 matches: $pattern"
    fi
  done < <(echo "$patterns" | sed 's/ && /\n/g')
}

# ---- The window under Xvfb. Waits for a top-level window named $1 and prints its id.
window_named() {
  local id
  id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
  [[ -n $id ]] && echo "$id"
}
# Starts the program, as the user named $1 if given.
start_window() {
  local as=()
  [[ ${1:-root} == nobody ]] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  forget_requests
  QT_QPA_PLATFORM=xcb "${as[@]}" "$bin/PRYL_Controller_Application" >"$results/window.out" 2>&1 &
  window=$!
}
# The program refuses to start: its message box instead of the window, nothing sent, and it ends
# once the box is closed.
expect_refusal() {
  local box
  box=$(within 600 window_named PRYL_Controller_Application) || true
  [[ -n $box ]] || problem "no message box; windows: $(xdotool search --name . getwindowname %@ 2>&1 | paste -sd,); $(cat "$results/window.out")"
  [[ -z $(window_named "$caption") ]] || problem "the main window appeared"
  expect_requests A -
  expect_requests B -
  xdotool key --window "$box" Return 2>/dev/null
  within 100 eval '! kill -0 $window 2>/dev/null' || problem "the program did not end after its message box"
  end_window
}
# Clicks the radio button of channel $1 in window $2: the centres of the window's channel buttons.
click_channel() {
  local tops=(277 300 323 346 368 391 414 437)
  xdotool mousemove --window "$2" 92 $((tops[$1 - 1] + 8)) click 1
}
end_window() {
  kill "$window" 2>/dev/null
  wait "$window" 2>/dev/null
}

# ---- The guest: modules, configfs, two gadgets with their simulators, a display.
say "kernel $(uname -r)"
ln -s /proc/self/fd /dev/fd
mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm
# labgrid runs its commands on a pseudo-terminal.
mkdir -p /dev/pts && mount -t devpts -o ptmxmode=0666 devpts /dev/pts
for m in configfs libcomposite usb_f_acm cdc_acm; do modprobe "$m" || say "modprobe $m failed"; done
modprobe dummy_hcd num=3 || say "modprobe dummy_hcd failed"
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
udevd=''
make_pryl A 1
make_pryl B 2
make_pryl X 3 0x0001
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:7
within 100 xdpyinfo >/dev/null 2>&1 || say "Xvfb did not start"

# ---- Freshly plugged, no rule and no udevd: the kernel's line defaults.
plug A
problems=''
line=$(stty -F "/dev/$(port_of A)" 2>&1)
[[ $line == *"speed 9600 baud"* ]] || problem "a fresh port is not at 9600: $line"
record "fresh port: 9600 baud"

run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
fresh: list          | root | list        | 0 | PRYLA00000001  @A  unavailable: the port's line settings are not 115200 baud, 8 data bits, no parity | - | - | - | -
fresh: info          | root | info        | 3 | - | no PRYL found \(@A: the port's line settings are not 115200 baud, 8 data bits, no parity\) | - | - | -
EOF

problems=''
start_window
expect_refusal
record "window, fresh port: a message box, no window, nothing sent"
unplug A

# ---- The package installed while both PRYLs are plugged in: udevd runs without our rule, the
# rule goes where the package puts it and the package's postinst applies it to the PRYLs present.
# The host's rules are the guest's, but for a copy of ours from an earlier install anywhere.
rules=/usr/lib/udev/rules.d
mount -t tmpfs tmpfs /etc/udev/rules.d
mkdir -p /run/pryl-rules && cp -a "$rules/." /run/pryl-rules/ && rm -f /run/pryl-rules/70-pryl.rules
mount --bind /run/pryl-rules "$rules"
/lib/systemd/systemd-udevd --daemon
udevd=yes
udevadm settle -t 20
plug A
plug B
problems=''
line=$(stty -F "/dev/$(port_of A)" 2>&1)
[[ $line == *"speed 9600 baud"* ]] || problem "before the rule, the port is not at 9600: $line"
record "udevd without the rule: 9600 baud"
problems=''
cp "$work/deb$rules/70-pryl.rules" "$rules/"
sh "$work/control/postinst" configure || problem "postinst configure failed with $?"
udevadm settle -t 20
record "the package's postinst with both PRYLs plugged in"
for p in A B; do
  problems=''
  dev=/dev/$(port_of $p)
  line=$(stty -a -F "$dev" 2>&1)
  [[ $line == *"speed 115200 baud"* && $line == *" cs8 "* && $line == *"-parenb "* ]] ||
    problem "$dev is not at 115200-8-N: $line"
  properties=$(udevadm info -q property -n "$dev")
  grep -qx 'ID_MM_DEVICE_IGNORE=1' <<<"$properties" || problem "ID_MM_DEVICE_IGNORE not set"
  grep -Eq '^TAGS=.*:uaccess:' <<<"$properties" || problem "no uaccess tag"
  record "rule applied by the postinst to PRYL $p, plugged before: 115200-8-N, ID_MM_DEVICE_IGNORE, uaccess"
done

run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
both listed          | root | list        | 0 | ^PRYLA00000001  @A  PRX-6120  bootloader  && ^PRYLB00000002  @B  PRX-6120 | - | D | D | -
info, first found    | root | info        | 0 | ^PRYLA00000001  @A  PRX-6120  bootloader | - | D | - | -
info --serial B      | root | info --serial PRYLB00000002 | 0 | ^PRYLB00000002  @B  PRX-6120 | - | - | D | -
select 3 on B only   | root | select 3 --serial PRYLB00000002 | 0 | ^Operation successful$ | - | - | D,9 0 1 2 | -
off on A             | root | off --serial PRYLA00000001 | 0 | ^All Channels disabled$ | - | D,6 0 0 | - | -
no such serial       | root | info --serial PRYLC00000003 | 3 | - | no PRYL found with serial number PRYLC00000003 | - | - | -
after a change event | root | info --serial PRYLA00000001 | 0 | ^PRYLA00000001  @A  PRX-6120 | - | D | - | change_A
port held            | root | info --serial PRYLA00000001 | 3 | - | no PRYL found with serial number PRYLA00000001 \(@A: the port is in use by another program\) | - | - | hold_A
ordinary user        | nobody | info      | 3 | - | no PRYL found \(@A: permission denied \(see the udev rule in the README; an account without a desktop seat, such as a CI runner's, gets access as a member of the group dialout\)\) | - | - | -
wait, ordinary user  | nobody | wait --serial PRYLA00000001 --timeout 3 | 3 | - | ^prylctl: no PRYL with serial number PRYLA00000001 appeared within 3 s && @A: permission denied \(see the udev rule in the README; an account without a desktop seat, such as a CI runner's, gets access as a member of the group dialout\) | - | - | -
dialout, no seat     | dialout | select 4 --device /dev/pryl/PRYLA00000001 | 0 | ^Operation successful$ | - | D,9 0 1 3 | - | -
unplugged in select  | root | select 5 --serial PRYLA00000001 | 4 | - | ^prylctl: Reading the PRYL's reply failed; the port is closed\.$ | D,9 0 1 4 | - | unplug_A_on_select
EOF
# ---- Choosing among several PRYLs: by the stable name, never by guess.
for p in A B; do
  problems=''
  link=/dev/pryl/${serial[$p]}
  [[ $(readlink -f "$link") == /dev/$(port_of $p) ]] || problem "$link leads to '$(readlink -f "$link")', not /dev/$(port_of $p)"
  record "rule on PRYL $p: $link"
done
plug X
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
by link, B only      | root | select 3 --device /dev/pryl/PRYLB00000002 | 0 | ^Operation successful$ | - | - | D,9 0 1 2 | -
by path, A only      | root | --json off --device /dev/@A | 0 | ^\{"version": 1, "serial": "PRYLA00000001", "command": "off", "ok": true | - | D,6 0 0 | - | -
device, serial differ | root | select 3 --device /dev/pryl/PRYLA00000001 --serial PRYLB00000002 | 3 | - | ^prylctl: /dev/pryl/PRYLA00000001 \(@A\) is the PRYL with serial number PRYLA00000001, not PRYLB00000002$ | - | - | -
no PRYL's IDs        | root | select 3 --device /dev/@X | 3 | - | ^prylctl: /dev/@X is not a PRYL: no USB serial device with the PRYL's vendor and product IDs \(7a3e, 4c19\) is on it$ | - | - | -
not a serial port    | root | info --device /dev/null | 3 | - | ^prylctl: /dev/null is not a PRYL | - | - | -
select, no choice    | root | select 3    | 2 | - | ^prylctl: 2 PRYLs are connected \(PRYLA00000001 on @A, PRYLB00000002 on @B\); choose one with --serial SERIAL or --device PORT$ | - | - | -
off, no choice       | root | off         | 2 | - | ^prylctl: 2 PRYLs are connected | - | - | -
version              | root | --version   | 0 | ^prylctl 1\.0$ | - | - | - | -
EOF
unplug X

# ---- labgrid (Debian's python3-labgrid) with the packaged module and example environment.
say "labgrid"
forget_requests
labgrid_status=0
timeout 600 /usr/bin/python3 "$work/bin/labgrid_test.py" "$work/deb" "$results" \
  "A=${serial[A]}=${udc[A]}=$results/A.requests" "B=${serial[B]}=${udc[B]}=$results/B.requests" \
  >"$results/labgrid.out" 2>"$results/labgrid.err" || labgrid_status=$?
udevadm settle -t 20
within 100 port_of A >/dev/null || say "PRYL A is not back after the labgrid test"
cat "$results/labgrid.out" >>"$results/report"
passed=$((passed + $(grep -c '^ok ' "$results/labgrid.out")))
failed=$((failed + $(grep -c '^FAIL ' "$results/labgrid.out")))
if [[ $labgrid_status != 0 ]] && ! grep -q '^FAIL ' "$results/labgrid.out"; then
  problems=''
  problem "the test ended with status $labgrid_status: $(tail -n 5 "$results/labgrid.err" | paste -sd' ')"
  record "labgrid"
fi

# ---- pdudaemon (Debian's) with the packaged example on the loopback, for PRYL B; its HTTP
# listener takes the requests that LAVA or labgrid would send.
say "pdudaemon"
ip link set lo up
conf=$results/pdudaemon.conf
sed -e "s/PRYL000000001/${serial[B]}/g" -e "s#\"prylctl #\"$bin/prylctl #g" \
  "$work/deb/usr/share/pryl-controller/pdudaemon/pdudaemon.conf" >"$conf"
pdudaemon --conf "$conf" --logfile "$results/pdudaemon.log" &
pdu=$!
pdu_url="http://127.0.0.1:16421/power/control"
within 600 curl -s -o /dev/null "$pdu_url/on" || say "pdudaemon does not listen"
for request in "on|9 0 1 1|selects channel 2" "off|6 0 0|switches all off"; do
  IFS='|' read -r what wire outcome <<<"$request"
  problems=''
  forget_requests
  answer=$(curl -s "$pdu_url/$what?hostname=pryl-${serial[B]}&port=2")
  [[ $answer == "OK - accepted request" ]] || problem "pdudaemon answered: $answer"
  within 300 eval '[[ $(requests_of B) == "$discovery,$wire" ]]' || true
  expect_requests B "D,$wire"
  expect_requests A -
  [[ -n $problems ]] && problem "pdudaemon's log: $(tail -n 5 "$results/pdudaemon.log" | paste -sd' ')"
  record "pdudaemon: port 2 $what $outcome on PRYL B"
done
kill "$pdu"
wait "$pdu" 2>/dev/null

problems=''
start_window nobody
expect_refusal
record "window, ordinary user: a message box, no window, nothing sent"

unplug A
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
unplugged, list      | root | list        | 0 | ^PRYLB00000002  @B  PRX-6120 && ! PRYLA | - | - | D | -
unplugged, info A    | root | info --serial PRYLA00000001 | 3 | - | no PRYL found with serial number PRYLA00000001$ | - | - | -
EOF
plug A
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
plugged again        | root | select 8 --serial PRYLA00000001 | 0 | ^Operation successful$ | - | D,9 0 1 7 | - | -
wait for the replug  | root | wait --serial PRYLA00000001 --timeout 60 | 0 | ^PRYLA00000001  @A  PRX-6120 | - | D | - | plug_A_soon
wait in vain         | root | wait --serial PRYLC00000003 --timeout 2 | 3 | - | ^prylctl: no PRYL with serial number PRYLC00000003 appeared within 2 s$ | - | - | -
EOF

# ---- The window against the real port: discovery at start, a click's bytes.
unplug B
problems=''
start_window
main=$(within 600 window_named "$caption") || true
[[ -n $main ]] || problem "the main window did not appear; windows: $(xdotool search --name . getwindowname %@ 2>&1 | paste -sd,); $(cat "$results/window.out")"
within 100 eval '[[ $(requests_of A) == "$discovery" ]]' || true
expect_requests A D
sleep 1
click_channel 3 "$main"
within 100 eval '[[ $(requests_of A) == "$discovery,9 0 1 2" ]]' || true
expect_requests A "D,9 0 1 2"
record "window: discovery at start, channel 3 clicked"

# ---- The running window after an unplug while idle: it finds its PRYL again when it returns.
problems=''
forget_requests
unplug A
plug A
within 600 eval '[[ $(requests_of A) == "$discovery" ]]' || true
expect_requests A D
sleep 1
click_channel 5 "$main"
within 100 eval '[[ $(requests_of A) == "$discovery,9 0 1 4" ]]' || true
expect_requests A "D,9 0 1 4"
record "window: unplugged while idle, plugged again: reconnected, channel 5 clicked"

# ---- The running window after a command its PRYL did not answer, the PRYL still plugged in: udev
# announces nothing then, so it is the window's tries on their back-off that take the PRYL back
# once it answers again. The command uses its whole read budget (about a minute) first.
problems=''
port=$(port_of A)
forget_requests
control A "silent-after 0"
click_channel 2 "$main"
within 1200 eval '[[ $(requests_of A) == "9 0 1 1,1 0 0"* ]]' || problem "no try after the failed command"
control A reset
tries="^9 0 1 1(,1 0 0)+,$discovery\$"
within 600 eval '[[ $(requests_of A) =~ $tries ]]' || problem "not taken back"
sleep 1
click_channel 6 "$main"
tries="^9 0 1 1(,1 0 0)+,$discovery,9 0 1 5\$"
within 100 eval '[[ $(requests_of A) =~ $tries ]]' || problem "channel 6 not sent"
[[ $(port_of A) == "$port" ]] || problem "the port changed from $port to $(port_of A): replugged?"
[[ -n $problems ]] && problems+=$'\n    '"PRYL A received [$(requests_of A)], expected 9 0 1 1, silent tries (1 0 0), discovery, 9 0 1 5"
end_window
record "window: PRYL silent during a command, answering again while plugged in: taken back, channel 6 clicked"
