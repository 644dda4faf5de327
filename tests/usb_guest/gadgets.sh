# What the guest scripts share: a case's bookkeeping and PRYLs as USB gadgets on dummy_hcd. Sourced
# by guest.sh and systemd-guest.sh, which set $results, $sim, $gadgets, $discovery and $udevd first.

# The guest's end, once its results are written.
power_off() {
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
# What runs for each case keeps to bash's builtins where it can: every program started costs a
# good part of a second in an emulated guest.
say() { local up; read -r up _ </proc/uptime; echo "usb-guest: $up s: $*" >/dev/console; }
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

# ---- PRYLs as gadgets: $1 is the name (A, B), its serial number PRYL<name>0000000<n> or $4, on
# the n-th controller; $3 another product ID makes a USB serial device that answers as a PRYL but is
# none.
declare -A serial udc tty
make_pryl() {
  local name=$1 n=$2 product=${3:-0x4c19} g=$gadgets/pryl$1
  serial[$name]=${4:-PRYL${name}0000000$n}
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
  within 600 test -c "${tty[$name]}" || say "no ${tty[$name]}"
  "$sim" --tty "${tty[$name]}" --serial "${serial[$name]}" --log "$results/$name.requests" \
    --control "/run/$name.control" >/dev/null 2>"$results/$name.sim-errors" &
}
# The host side's port of a PRYL, found through sysfs: ttyACM0 etc., the port whose USB device
# has the PRYL's serial number, on the host controller that is the other half of the PRYL's
# (dummy_hcd.N for dummy_udc.N). find_port sets $found; port_of prints it.
find_port() {
  local d number hcd=${udc[$1]/_udc/_hcd}
  found=''
  [[ -n $hcd ]] || return 1
  # <controller>/usb<bus>/<device>/<interface>/tty/ttyACM<n>
  for d in "/sys/bus/platform/devices/$hcd"/usb*/*/*/tty/ttyACM*; do
    [[ -e $d ]] || continue
    number=''
    { read -r number <"${d%/*/*/*}/serial"; } 2>/dev/null
    [[ $number == "${serial[$1]}" ]] && { found=${d##*/}; return 0; }
  done
  return 1
}
port_of() { find_port "$1" && echo "$found"; }
# at[A] and so on: each PRYL's port, or ttyACM-of-<name> for one that has none.
declare -A at
ports_now() { local p; for p in A B X D; do find_port "$p"; at[$p]=${found:-ttyACM-of-$p}; done; }
# $text with @A and so on replaced by the ports of ports_now.
with_ports() { local p; for p in A B X D; do text=${text//@$p/${at[$p]}}; done; }
plug() {
  echo "${udc[$1]}" >"$gadgets/pryl$1/UDC"
  within 600 find_port "$1" || say "PRYL $1 did not appear"
  if [[ -n $udevd ]]; then udevadm settle -t 20; fi
}
gone() { ! find_port "$1"; }
unplug() {
  echo "" >"$gadgets/pryl$1/UDC"
  within 600 gone "$1" || say "PRYL $1 did not go"
  if [[ -n $udevd ]]; then udevadm settle -t 20; fi
}
control() { echo "$2" >"/run/$1.control"; }
forget_requests() { local p; for p in A B X D; do [[ -f $results/$p.requests ]] && : >"$results/$p.requests"; done; }
# The requests a PRYL received, comma-separated, without the control lines.
requests_of() {
  local line list=''
  while IFS= read -r line; do [[ $line == \#* ]] || list+=${list:+,}$line; done <"$results/$1.requests"
  echo "$list"
}
expect_requests() {
  local name=$1 want=$2 got
  [[ $want == - ]] && want=''
  want=${want//D/$discovery}
  got=$(requests_of "$name")
  [[ $got == "$want" ]] || problem "PRYL $name received [$got], expected [$want]"
}
