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
  power_off
}
trap finish EXIT
uname -r >"$results/kernel"
: >"$results/report"

# What runs for each case, PRYLs as gadgets and their ports: gadgets.sh, beside this script.
. "$work/bin/gadgets.sh"

# ---- What goes on around a command of the table (its "while" column).
holder=''
held() { ! flock -n "$1" true; }
hold() {
  local dev=/dev/$(port_of "$1")
  (exec 9<>"$dev" && flock 9 && exec sleep 60) &
  holder=$!
  within 600 held "$dev" || say "$dev was not taken"
}
while_hold_A() { hold A; }
while_unplug_A_on_select() {
  control A "silent-command 9"
  ( within 600 grep -q '^9 0 1' "$results/A.requests" && unplug A ) &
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
# Another prylctl that holds A's port through cycle's delay (seconds in $1), from its off on.
first_prylctl() {
  : >"$results/A.requests"
  "$bin/prylctl" cycle 3 --delay "$1" --serial "${serial[A]}" >"$results/first.out" 2>&1 &
  first=$!
  within 600 grep -q '^6 0 0' "$results/A.requests" || say "the first prylctl sent no off"
}
while_prylctl_cycles_A() { first_prylctl 3; }
while_prylctl_cycles_A_long() { first_prylctl 15; }
after_prylctl_cycles_A() { wait "$first" || problem "the first prylctl exited with $?: $(cat "$results/first.out")"; }
after_prylctl_cycles_A_long() { after_prylctl_cycles_A; }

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
    local ports='' p text
    for p in A B; do find_port "$p" && ports+="$p=$found "; done
    [[ $while != - ]] && "while_$while"
    forget_requests
    local as=()
    [[ $user == nobody ]] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    # An account without a seat, in the group that owns the ports.
    [[ $user == dialout ]] && as=(setpriv --reuid=65534 --regid=65534 --groups="$(getent group dialout | cut -d: -f3)")
    ports_now
    text=$args; with_ports; args=$text
    got=0
    timeout 300 "${as[@]}" "$bin/prylctl" $args </dev/null >"$results/out" 2>"$results/err" || got=$?
    [[ $while != - ]] && "after_$while"
    [[ $got == 124 ]] && problem "prylctl $args did not end within 300 s"
    [[ $got == "$status" ]] || problem "prylctl $args exited with $got, expected $status"
    check_output out "$out"
    check_output err "$err"
    expect_requests A "$reqA"
    expect_requests B "$reqB"
    [[ -s $results/X.requests ]] && problem "the device that is no PRYL received [$(requests_of X)]"
    [[ -s $results/D.requests ]] && problem "PRYL D (B's serial number) received [$(requests_of D)]"
    [[ -n $problems ]] && problems+=$'\n    '"ports: ${ports% }; stdout: $(cat "$results/out"); stderr: $(cat "$results/err")"
    record "prylctl $name"
  done
}
# Patterns may name a PRYL's port as @A or @B: its port now.
check_output() {
  local file=$results/$1 text=$2 pattern
  ports_now
  with_ports
  if [[ $text == - ]]; then
    [[ -s $file ]] && problem "std$1 is not empty"
    return
  fi
  while read -r pattern; do
    if [[ $pattern == '! '* ]]; then
      grep -Eq -- "${pattern#! }" "$file" && problem "a line of std$1 matches: ${pattern#! }"
    else
      grep -Eq -- "$pattern" "$file" || problem "no line of std$1 matches: $pattern"
    fi
  done <<<"${text// && /$'\n'}"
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
  within 600 eval '! kill -0 $window 2>/dev/null' || problem "the program did not end after its message box"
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
# A second PRYL with B's serial number, on X's controller.
make_pryl D 3 0x4c19 "${serial[B]}"
# -noreset: otherwise the server starts over each time its last client leaves (here the first is
# xdpyinfo), and a program that comes while it does is turned away.
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp -noreset >"$results/xvfb.log" 2>&1 &
export DISPLAY=:7
within 600 xdpyinfo >/dev/null 2>&1 || say "Xvfb did not start"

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
# Each package's postinst, as dpkg runs them: the rule's package reloads udev and triggers the ports.
for script in "$work"/control/*/postinst; do
  sh "$script" configure || problem "$script configure failed with $?"
done
udevadm settle -t 20
record "the packages' postinst with both PRYLs plugged in"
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
port held            | root | info --serial PRYLA00000001 --wait-port 1 | 3 | - | no PRYL found with serial number PRYLA00000001 \(@A: the port is in use by another program \(prylctl cannot see which\)\) | - | - | hold_A
ordinary user        | nobody | info      | 3 | - | no PRYL found \(@A: permission denied \(see the udev rule in the README; an account without a desktop seat, such as a CI runner's, gets access as a member of the group dialout\)\) | - | - | -
wait, ordinary user  | nobody | wait --serial PRYLA00000001 --timeout 3 | 3 | - | ^prylctl: no PRYL with serial number PRYLA00000001 appeared within 3 s && @A: permission denied \(see the udev rule in the README; an account without a desktop seat, such as a CI runner's, gets access as a member of the group dialout\) | - | - | -
dialout, no seat     | dialout | select 4 --device /dev/pryl/PRYLA00000001 | 0 | ^Operation successful$ | - | D,9 0 1 3 | - | -
unplugged in select  | root | select 5 --serial PRYLA00000001 | 4 | - | ^prylctl: Reading the PRYL's reply failed; the port is closed\.$ | D,9 0 1 4 | - | unplug_A_on_select
EOF
# ---- Two prylctl at once on one PRYL: the second waits for the port and goes on, or names the
# first when its wait is up. The first's off comes before the rows' logs start.
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
two at once, waits   | root | select 5 --serial PRYLA00000001 --wait-port 60 | 0 | ^Operation successful$ | - | 9 0 1 2,D,9 0 1 4 | - | prylctl_cycles_A
two at once, named   | root | info --serial PRYLA00000001 --wait-port 1 | 3 | - | ^prylctl: no PRYL found with serial number PRYLA00000001 \(@A: the port is in use, held by pid [0-9]+ \(prylctl\)\)$ | 9 0 1 2 | - | prylctl_cycles_A_long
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

# ---- Three PRYLs plugged: a command by --serial or --device opens its PRYL's port alone, and the
# other two wires stay silent; list identifies each once.
make_pryl C 3 0x4c19 PRYLE00000005
plug C
for row in "B|select 6 --serial ${serial[B]}|D,9 0 1 5" "C|off --device /dev/pryl/${serial[C]}|D,6 0 0" \
           "A|info --serial ${serial[A]}|D" "ABC|list|D"; do
  IFS='|' read -r chosen args wire <<<"$row"
  problems=''
  forget_requests
  : >"$results/C.requests"
  status=0
  timeout 300 "$bin/prylctl" $args >"$results/out" 2>"$results/err" </dev/null || status=$?
  [[ $status == 0 ]] || problem "prylctl $args exited with $status: $(cat "$results/err")"
  for p in A B C; do
    if [[ $chosen == *$p* ]]; then expect_requests $p "$wire"; else expect_requests $p -; fi
  done
  record "three PRYLs plugged: prylctl $args reaches $chosen alone"
done
unplug C

# ---- Names by USB port: /dev/pryl/by-path/<ID_PATH> for every PRYL, N (no serial number) among
# them, the same name after N is plugged again into the same port; prylctl takes it. G has the
# PRYL's IDs but a plain serial function that usbserial's generic driver serves, not cdc_acm: the
# rule leaves its port alone. N and G take X's controller, one at a time.
make_gadget() {  # make_gadget NAME N FUNCTION: the PRYL's IDs, no serial number, on the n-th controller
  local g=$gadgets/pryl$1
  serial[$1]='' udc[$1]=$(ls /sys/class/udc | sed -n "${2}p")
  mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/$3.usb0"
  echo 0x7a3e >"$g/idVendor"
  echo 0x4c19 >"$g/idProduct"
  echo PRYL >"$g/strings/0x409/product"
  ln -s "$g/functions/$3.usb0" "$g/configs/c.1/"
}
by_path() { echo "/dev/pryl/by-path/$(udevadm info -q property --property=ID_PATH --value -n "/dev/$(port_of "$1")")"; }
make_gadget N 3 acm
plug N
for p in A B N; do
  problems=''
  link=$(by_path "$p")
  [[ $link != */ && $(readlink -f "$link") == /dev/$(port_of "$p") ]] ||
    problem "$link leads to '$(readlink -f "$link")', not /dev/$(port_of "$p")"
  [[ $p == N && -n $(ls /dev/pryl | grep -vx -e by-path -e "${serial[A]}" -e "${serial[B]}") ]] &&
    problem "a name in /dev/pryl for N: $(ls /dev/pryl | paste -sd' ')"
  record "rule on PRYL $p${serial[$p]:+ (${serial[$p]})}: $link"
done
problems=''
before=$(by_path N)
unplug N
[[ -e $before ]] && problem "$before stays while N is unplugged"
plug N
[[ $(by_path N) == "$before" && $(readlink -f "$before") == /dev/$(port_of N) ]] ||
  problem "after the replug: $(by_path N) leads to '$(readlink -f "$(by_path N)")'; before: $before"
record "PRYL N plugged again into the same port: the same $before"
unplug N
run_rows <<ROWS
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
by USB port, A only  | root | select 2 --device $(by_path A) | 0 | ^Operation successful$ | - | D,9 0 1 1 | - | -
ROWS
problems=''
make_gadget G 3 gser
modprobe usbserial vendor=0x7a3e product=0x4c19 || problem "modprobe usbserial failed"
usb_tty() { ls /sys/class/tty | grep -m1 '^ttyUSB'; }
echo "${udc[G]}" >"$gadgets/prylG/UDC"
within 600 usb_tty >/dev/null || problem "G's port did not appear"
udevadm settle -t 20
port=$(usb_tty)
properties=$(udevadm info -q property -n "/dev/$port" 2>&1)
grep -qx 'ID_VENDOR_ID=7a3e' <<<"$properties" && grep -qx 'ID_MODEL_ID=4c19' <<<"$properties" &&
  grep -qx 'ID_USB_DRIVER=usbserial_generic' <<<"$properties" || problem "G's port is not what this case needs"
grep -qx 'ID_MM_DEVICE_IGNORE=1' <<<"$properties" && problem "ID_MM_DEVICE_IGNORE set on G's $port"
grep -Eq '^TAGS=.*:uaccess:' <<<"$properties" && problem "uaccess on G's $port"
for link in /dev/pryl/* /dev/pryl/by-path/*; do
  [[ $(readlink -f "$link") == "/dev/$port" ]] && problem "$link leads to G's $port"
done
[[ -n $problems ]] && problem "its properties: $(echo $properties)"
echo "" >"$gadgets/prylG/UDC"
within 600 eval '! usb_tty >/dev/null' || problem "G's port did not go"
udevadm settle -t 20
record "a tty with the PRYL's IDs from usbserial_generic, not cdc_acm: no uaccess, no modem manager setting, no link"

# ---- A PRYL whose serial number is a name the rule itself uses, plugged in first: it gets no link
# of that name, and every PRYL's name by USB port still holds, its own too.
unplug A
unplug B
make_pryl P 3 0x4c19 by-path
plug P
plug A
for p in P A; do
  problems=''
  link=$(by_path "$p")
  [[ -d /dev/pryl/by-path && ! -L /dev/pryl/by-path ]] || problem "/dev/pryl/by-path is $(ls -ld /dev/pryl/by-path 2>&1)"
  [[ $link != */ && $(readlink -f "$link") == /dev/$(port_of "$p") ]] ||
    problem "$link leads to '$(readlink -f "$link")', not /dev/$(port_of "$p")"
  record "serial number by-path plugged first, PRYL $p by USB port: $link"
done
unplug P

# ---- A command chooses its PRYL at its start. Its PRYL is the one plugged in with its serial
# number (A; or B, for --serial), its port held; once prylctl sleeps between its tries, another
# PRYL (B; or D, which has B's serial number) is plugged in on a port listed ahead, and the holder
# lets go: nothing reaches the newcomer, and a command that would have refused the two at its
# start refuses them now.
# A prylctl asleep in its wait for a port.
waiting_prylctl() {
  local pid
  for pid in $(pgrep -x prylctl); do [[ $(</proc/$pid/wchan) == *nanosleep* ]] && return 0; done
  return 1
}
hold_then_plug() {  # hold_then_plug HELD NEWCOMER
  hold "$1"
  ( within 600 waiting_prylctl || say "prylctl did not wait"; plug "$2"; kill "$holder" ) &
  plugger=$!
}
after_hold_then_plug() {
  wait "$plugger"
  wait "$holder" 2>/dev/null
  unplug "$1"
}
while_hold_A_plug_B() { hold_then_plug A B; }
after_hold_A_plug_B() { after_hold_then_plug B; }
while_hold_B_plug_D() { hold_then_plug B D; }
after_hold_B_plug_D() { after_hold_then_plug D; }
# B's port comes before A's once B is plugged in again, and D's before B's.
plug B
unplug A
plug A
unplug B
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
plugged in the wait, select | root | select 3 --wait-port 60 | 2 | - | ^prylctl: 2 PRYLs are connected \(PRYLB00000002 on ttyACM[0-9]+, PRYLA00000001 on @A\); choose one with --serial SERIAL or --device PORT$ | - | - | hold_A_plug_B
plugged in the wait, info | root | info --wait-port 60 | 0 | ^PRYLA00000001  @A  PRX-6120 | - | D | - | hold_A_plug_B
EOF
unplug A
plug D
plug B
unplug D
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
same serial in the wait | root | select 3 --serial PRYLB00000002 --wait-port 60 | 2 | - | ^prylctl: 2 PRYLs have the serial number PRYLB00000002 \(PRYLB00000002 on ttyACM[0-9]+, PRYLB00000002 on @B\); choose one with --device PORT$ | - | - | hold_B_plug_D
EOF
# A and B as the rows below expect them: A's port first.
unplug B
plug A
plug B

# The Debian 13 and unstable roots, and what the lab rows share: lab.sh, beside this script.
. "$work/bin/lab.sh"
# The Debian 13 and unstable roots are amd64 roots: a guest of another architecture skips the rows
# that run in them, and says so.
amd64_roots() {
  [[ $(dpkg --print-architecture) == amd64 ]] && return 0
  echo "skip $1: the Debian 13 and unstable roots are amd64's, this guest is $(dpkg --print-architecture)" >>"$results/report"
  return 1
}

# ---- labgrid with the packaged module and example environment, on this host: Debian 12's
# (python3-labgrid 0.4.1) and in the unstable root its own. $1: host or sid.
labgrid_test() {
  local name=$1 base=$work prefix=() status=0 out=$results/labgrid-$1
  problems=''
  if [[ $name != host ]]; then
    in_root "$name" || { record "labgrid in the $name root"; return; }
    base=/mnt
  fi
  say "labgrid ($name)"
  forget_requests
  timeout 900 "${prefix[@]}" /usr/bin/python3 "$base/bin/labgrid_test.py" "$base/deb" "$base/results" \
    "A=${serial[A]}=${udc[A]}=$base/results/A.requests" "B=${serial[B]}=${udc[B]}=$base/results/B.requests" \
    >"$out.out" 2>"$out.err" || status=$?
  udevadm settle -t 20
  within 600 port_of A >/dev/null || say "PRYL A is not back after the labgrid test"
  cat "$out.out" >>"$results/report"
  passed=$((passed + $(grep -c '^ok ' "$out.out")))
  failed=$((failed + $(grep -c '^FAIL ' "$out.out")))
  if [[ $status != 0 ]] && ! grep -q '^FAIL ' "$out.out"; then
    problem "the test ended with status $status: $(tail -n 5 "$out.err" | paste -sd' ')"
    record "labgrid ($name)"
  fi
}
labgrid_test host
sid_labgrid=$(cat "$roots/sid/opt/labgrid-version" 2>/dev/null)
if ! amd64_roots "labgrid 26"; then :
elif [[ -z ${root_prefix[sid]} || $sid_labgrid == 26.* ]]; then
  labgrid_test sid
else
  echo "skip labgrid 26: Debian unstable carries python3-labgrid ${sid_labgrid:-none}, not 26.x" >>"$results/report"
fi

# ---- The drivers' own tests (tests/lab, stand-ins for prylctl and ssh) on the packaged files, with
# the newer releases in their roots. $1: root, $2: what it holds, $3: PYTHONPATH.
drivers_test() {
  problems=''
  if in_root "$1"; then
    timeout 300 "${prefix[@]}" PYTHONPATH="${3:-}" \
      PRYL_MODULES=/mnt/deb/usr/share/pryl-controller/labgrid:/mnt/deb/usr/lib/python3/dist-packages \
      python3 /mnt/bin/drivers_test.py >"$results/drivers-test.out" 2>&1 ||
      problem "$(grep -E '^(FAIL|ERROR):' "$results/drivers-test.out" | head -n 5 | paste -sd' ') $(tail -n 1 "$results/drivers-test.out")"
  fi
  record "the drivers' tests with $2"
}
if amd64_roots "the drivers' tests in the Debian 13 and unstable roots"; then
  drivers_test sid "labgrid ${sid_labgrid:-of unstable}"
  drivers_test trixie "Debian 13's pdudaemon"
  if [[ -f $roots/trixie/opt/pdudaemon-unstable/version ]]; then
    drivers_test trixie "unstable's pdudaemon" /opt/pdudaemon-unstable/usr/lib/python3/dist-packages
  fi
fi

labgrid_remote() {
  local prefix=() place=pryl-${serial[B]} daemons=() pid
  say "labgrid 26 remote"
  problems=''
  in_root sid || { record "labgrid 26 remote"; return; }
  lab_daemons
  "${prefix[@]}" sh -c 'cd /tmp && exec python3 -m labgrid.remote.exporter -c 127.0.0.1:20408 -n pryl-exporter --hostname 127.0.0.1 /mnt/results/exporter.yaml' \
    >"$results/exporter.log" 2>&1 &
  daemons+=($!)
  within 3000 exported || problem "the exporter's PRYL does not reach the client: $(tail -n 3 "$results/exporter.log" | paste -sd' ')"
  record "labgrid 26 remote: coordinator, ssh server and the exporter with the packaged example up; the client sees PRYL B"
  lab_place_rows
  # An exporter that reports PRYL B's device node with a space and a ";" after it: the client's
  # ssh must hand prylctl that node as one word, so nothing runs on the host and prylctl says the
  # node is no PRYL.
  problems=''
  cat >"$results/hostile-exporter.py" <<'SCRIPT'
import sys
from labgrid.remote import exporter

reported = exporter.USBFlashableExport._get_params


def hostile(self):
    params = reported(self)
    if params.get("devnode"):
        params["devnode"] += " x; touch /mnt/results/planted; echo"
    return params


exporter.USBFlashableExport._get_params = hostile
sys.argv[0] = "exporter"
exporter.main()
SCRIPT
  rm -f "$results/planted"
  "${prefix[@]}" sh -c 'cd /tmp && exec python3 /mnt/results/hostile-exporter.py -c 127.0.0.1:20408 -n hostile-exporter --hostname 127.0.0.1 /mnt/results/exporter.yaml' \
    >"$results/hostile-exporter.log" 2>&1 &
  daemons+=($!)
  sed "s/name: $place/name: hostile/" "$results/remote-env.yaml" >"$results/hostile-env.yaml"
  within 3000 eval 'lab_client lab resources && grep -q "^hostile-exporter/$place/NetworkUSBFlashableDevice" "$results/client"' ||
    problem "the hostile exporter's PRYL does not reach the client: $(tail -n 3 "$results/hostile-exporter.log" | paste -sd' ')"
  lab_client lab -p hostile create && lab_client lab -p hostile add-match "hostile-exporter/$place/NetworkUSBFlashableDevice" &&
    lab_client lab -p hostile acquire || problem "no place hostile: $(tail -n 3 "$results/client" | paste -sd' ')"
  record "labgrid 26 remote: a place on an exporter that reports B's device node with \" x; touch ...\" after it"
  lab_row "that place's power on: prylctl refuses the node as one word, nothing runs on the host" fails \
    "prylctl: /dev/ttyACM[0-9]+ x; touch /mnt/results/planted; echo" - lab -c /mnt/results/hostile-env.yaml -p hostile power on
  problems=''
  [[ -e $results/planted ]] && problem "touch ran on the exporter's host"
  record "labgrid 26 remote: the device node's \"; touch\" ran nothing"
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
}
if amd64_roots "labgrid 26 remote" && [[ -z ${root_prefix[sid]} || $sid_labgrid == 26.* ]]; then labgrid_remote; fi

# ---- pdudaemon with the packaged driver and example configuration on the loopback, for PRYL B:
# Debian 12's, Debian 13's in its root, and unstable's there too (unstable's own Python is too
# new for it). Its HTTP listener takes the requests that LAVA or labgrid would send. Python finds
# the driver's entry point in the unpacked package, on its path. Each failing request is tried
# twice, not five times, as the configuration allows.
pdu_url=http://127.0.0.1:16421/power/control
pdu_log=$results/pdudaemon.log
# pdudaemon's configuration from the packaged example: PRYL B, prylctl at $1, WORK at $2 as the
# daemon sees it; with the PDUs of pdu_lab_rows beside it.
pdu_conf() {
  sed "s/PRYL000000001/${serial[B]}/g" "$work/deb/usr/share/pryl-controller/pdudaemon/pdudaemon.conf" |
    python3 -c 'import json, sys
conf = json.load(sys.stdin)
prylctl, work, a, b = sys.argv[1:]
for pdu in conf["pdus"].values():
    pdu.update(prylctl=prylctl, retries=2, retrydelay=1)
conf["pdus"].update({
    "pryl-neither": {"driver": "pryl", "prylctl": prylctl, "retries": 2, "retrydelay": 1},
    "pryl-both": {"driver": "pryl", "prylctl": prylctl, "serial": b, "device": f"/dev/pryl/{b}", "retries": 1},
    "pryl-crossed": {"driver": "pryl", "prylctl": prylctl, "serial": a, "device": f"/dev/pryl/{b}", "retries": 1},
    "pryl-flood": {"driver": "pryl", "prylctl": f"{work}/bin/flood-prylctl", "serial": b, "retries": 1},
    "pryl-hang": {"driver": "pryl", "prylctl": f"{work}/bin/hang-prylctl", "serial": b, "retries": 1},
})
json.dump(conf, sys.stdout, indent=4)' "$1" "$2" "${serial[A]}" "${serial[B]}" >"$results/pdudaemon.conf"
}
in_log() { grep -qF -- "$1" "$pdu_log"; }
# pdu_row NAME REQUEST PORT B's-REQUESTS LOG [DELAY]: one HTTP request as a case: the bytes PRYL B
# received, and for a request that fails, what pdudaemon logs until it gives up (texts joined by
# " && "), and its answer.
pdu_row() {
  local name=$1 request=$2 port=$3 reqB=$4 log=$5 answer text
  problems=''
  forget_requests
  answer=$(curl -s --max-time 300 "$pdu_url/$request?hostname=${pdu:-pryl-${serial[B]}}&port=$port${6:+&delay=$6}")
  if [[ $log == - ]]; then
    [[ $answer == "OK - accepted request" ]] || problem "pdudaemon answered: $answer"
    within 600 eval '[[ $(requests_of B) == "${reqB//D/$discovery}" ]]' || true
  else
    while read -r text; do
      [[ $text == '! '* ]] && continue
      within 3000 in_log "$text" || problem "pdudaemon's log has no line with: $text"
    done <<<"${log// && /$'\n'}"
    # Texts after "! " must not be in the log once the others are.
    while read -r text; do
      [[ $text == '! '* ]] && in_log "${text#! }" && problem "pdudaemon's log has a line with: ${text#! }"
    done <<<"${log// && /$'\n'}"
    name+=" (answered: ${answer:-nothing})"
    [[ -z ${want_answer:-} || $answer == "$want_answer" ]] || problem "pdudaemon answered: $answer, expected: $want_answer"
  fi
  expect_requests B "$reqB"
  expect_requests A -
  [[ -n $problems ]] && problem "pdudaemon's log: $(grep -v '^ ' "$pdu_log" | tail -n 4 | paste -sd' ')"
  record "$label: $name"
}
# ---- pdudaemon: PDUs beside PRYL B's in one configuration (see pdu_conf): one that names no
# PRYL (refused with a log line; the daemon and its other PDUs carry on), one that names both
# serial and device (both reach prylctl, which checks that they agree), a prylctl that prints 50 MB
# (the daemon stays small) and, with pdu_hang set, one that hangs with a child (both ended at the
# driver's time limit). Called by pdu_rows, whose daemon is $pid.
cat >"$work/bin/flood-prylctl" <<'SCRIPT'
#!/bin/sh
head -c 50000000 /dev/zero | tr '\0' x
echo "Operation successful"
SCRIPT
cat >"$work/bin/hang-prylctl" <<'SCRIPT'
#!/bin/sh
sleep 1000 &
echo "$$ $!" >"$(dirname "$0")/../results/hang.pids"
exec sleep 1000
SCRIPT
chmod +x "$work/bin/flood-prylctl" "$work/bin/hang-prylctl"
pdu_status() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$pid/status"; }
pdu_lab_rows() {
  local peak size p
  pdu=pryl-neither pdu_row "a PDU that names no PRYL: refused with a log line, nothing sent" on 2 - \
    "PDU pryl-neither: name the PRYL with \"serial\" or \"device\"; its requests are refused"
  pdu=pryl-both pdu_row "serial and device both named: served" on 4 D,"9 0 1 3" -
  pdu=pryl-crossed pdu_row "A's serial number with B's device: prylctl refuses, nothing sent" on 4 - \
    "is the PRYL with serial number ${serial[B]}, not ${serial[A]}"
  peak=$(pdu_status VmHWM) size=$(stat -c %s "$pdu_log")
  pdu=pryl-flood pdu_row "a prylctl that prints 50 MB: served, its output cut at 64 KiB in the log" on 1 - \
    "its output cut at 64 KiB && Operation successful"
  problems=''
  # A daemon that has gone has no figure, which the sum below would take for no growth.
  [[ -n $peak && -n $(pdu_status VmHWM) ]] || problem "pdudaemon (pid $pid) is not running: $(tail -n 5 "$results/pdudaemon.out" | paste -sd' ')"
  (( $(pdu_status VmHWM) - peak < 16384 )) || problem "the daemon's peak memory grew from $peak kB to $(pdu_status VmHWM) kB"
  (( $(stat -c %s "$pdu_log") - size < 1048576 )) || problem "its log grew from $size to $(stat -c %s "$pdu_log") bytes"
  record "$label: after the 50 MB, the daemon's peak memory grew by $(( $(pdu_status VmHWM) - peak )) kB, its log by $(( $(stat -c %s "$pdu_log") - size )) bytes"
  pdu_row "PRYL B's own PDU served after the others' requests" on 2 D,"9 0 1 1" -
  if [[ -n ${pdu_hang:-} ]]; then
    rm -f "$results/hang.pids"
    pdu=pryl-hang pdu_row "a prylctl that hangs with a child: ended at the driver's time limit" on 1 - \
      "did not end within 65 s and was ended with its children"
    problems=''
    [[ -s $results/hang.pids ]] || problem "the hanging prylctl did not start"
    for p in $(cat "$results/hang.pids" 2>/dev/null); do
      [[ -d /proc/$p ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$p/status" && problem "process $p of the hung prylctl outlived it"
    done
    record "$label: the hung prylctl and its child are gone"
  fi
}
# pdu_rows LABEL COMMAND...: the rows against the pdudaemon that COMMAND starts.
pdu_rows() {
  local label=$1 pid
  shift
  say "$label"
  : >"$pdu_log"
  "$@" >"$results/pdudaemon.out" 2>&1 &
  pid=$!
  problems=''
  within 3000 in_log "Listening on 127.0.0.1:16421" ||
    problem "pdudaemon does not listen: $(tail -n 5 "$results/pdudaemon.out" | paste -sd' ')"
  record "$label: the packaged driver loads, the listener listens"
  pdu_row "port 2 on selects channel 2 of PRYL B" on 2 D,"9 0 1 1" -
  pdu_row "port 2 off switches PRYL B off" off 2 D,"6 0 0" -
  pdu_row "port 2 reboot: off, then channel 2" reboot 2 D,"6 0 0",D,"9 0 1 1" - 1
  if [[ -n ${pdu_answers:-} ]]; then
    want_answer="Invalid request" pdu_row "port 9 refused, nothing sent, the failure logged and answered after the daemon's retries" on 9 - \
      "is not one of the PRYL's channels 1 to 8; refused && Failed to execute job: 9 on (attempts left 0)"
  else
    pdu_row "port 9 refused once, nothing sent, the refusal logged, no retries" on 9 - \
      "is not one of the PRYL's channels 1 to 8; refused && ! Failed to execute job: 9"
  fi
  pdu_row "the request after port 9 is served (port 3 on)" on 3 D,"9 0 1 2" -
  pdu_lab_rows
  unplug B
  pdu_row "PRYL B unplugged: port 2 on logged as failed with prylctl's message" on 2 - \
    "no PRYL found with serial number ${serial[B]} && Failed to execute job: 2 on (attempts left 0)"
  plug B
  kill "$pid"
  wait "$pid" 2>/dev/null
}
pdu_version() { local v=$1; v=${v%%-*}; echo "${v%%.g*}"; }
pdu_conf "$bin/prylctl" "$work"
pdu_hang=yes pdu_rows "pdudaemon $(pdu_version "$(dpkg-query -W -f '${Version}' pdudaemon)") (Debian 12)" \
  env PYTHONPATH="$work/deb/usr/lib/python3/dist-packages" pdudaemon --conf "$results/pdudaemon.conf" --logfile "$pdu_log"
problems=''
if ! amd64_roots "pdudaemon of Debian 13 and unstable"; then :
elif in_root trixie; then
  pdu_conf /mnt/deb/usr/bin/prylctl /mnt
  pdu_rows "pdudaemon $(pdu_version "$("${prefix[@]}" dpkg-query -W -f '${Version}' pdudaemon)") (Debian 13)" \
    "${prefix[@]}" PYTHONPATH=/mnt/deb/usr/lib/python3/dist-packages \
    pdudaemon --conf /mnt/results/pdudaemon.conf --logfile /mnt/results/pdudaemon.log
  unstable=/opt/pdudaemon-unstable
  if [[ -f $roots/trixie$unstable/version ]]; then
    pdu_answers=yes pdu_rows "pdudaemon $(pdu_version "$(cat "$roots/trixie$unstable/version")") (unstable's, in the Debian 13 root)" \
      "${prefix[@]}" PYTHONPATH=$unstable/usr/lib/python3/dist-packages:/mnt/deb/usr/lib/python3/dist-packages \
      pdudaemon --conf /mnt/results/pdudaemon.conf --logfile /mnt/results/pdudaemon.log
  else
    echo "skip unstable's pdudaemon: Debian unstable carries no pdudaemon" >>"$results/report"
  fi
else
  record "pdudaemon of Debian 13"
fi

# ---- Two PRYLs with one serial number (a factory's mistake): neither is taken for the other.
unplug A
plug D
run_rows <<'EOF'
# name               | user | command     | exit | stdout | stderr | A's requests | B's | while
one serial twice, select | root | select 3 | 2 | - | ^prylctl: 2 PRYLs are connected \(.*; choose one && @B && @D | - | - | -
one serial twice, --serial | root | info --serial PRYLB00000002 | 2 | - | ^prylctl: 2 PRYLs have the serial number PRYLB00000002 && @B && @D | - | - | -
EOF
problems=''
forget_requests
status=0
"$bin/prylctl" list >"$results/out" 2>"$results/err" || status=$?
[[ $status == 0 ]] || problem "prylctl list exited with $status"
check_output out "^PRYLB00000002  @B  && ^PRYLB00000002  @D  && unavailable: left out of the device list: the PRYL on ttyACM[0-9]+ has the same serial number"
# The list opens the one it holds and sends nothing to the one it leaves out.
[[ "$(requests_of B)|$(requests_of D)" == @("$discovery|"|"|$discovery") ]] ||
  problem "B received [$(requests_of B)], D [$(requests_of D)]: one of them the discovery, the other nothing"
[[ -n $problems ]] && problem "stdout: $(cat "$results/out"); stderr: $(cat "$results/err")"
record "one serial twice: list names both, the second as left out for its serial number"
unplug D
plug A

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
within 600 eval '[[ $(requests_of A) == "$discovery" ]]' || true
expect_requests A D
sleep 1
click_channel 3 "$main"
within 600 eval '[[ $(requests_of A) == "$discovery,9 0 1 2" ]]' || true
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
within 600 eval '[[ $(requests_of A) == "$discovery,9 0 1 4" ]]' || true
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
within 600 eval '[[ $(requests_of A) =~ $tries ]]' || problem "channel 6 not sent"
[[ $(port_of A) == "$port" ]] || problem "the port changed from $port to $(port_of A): replugged?"
[[ -n $problems ]] && problems+=$'\n    '"PRYL A received [$(requests_of A)], expected 9 0 1 1, silent tries (1 0 0), discovery, 9 0 1 5"
end_window
record "window: PRYL silent during a command, answering again while plugged in: taken back, channel 6 clicked"
