#!/bin/bash
# The systemd guest's rows (see run.sh), run by systemd as a service once the system is up: the
# lab's services as Debian starts them, on gadget PRYLs through cdc_acm, systemd's udevd and the
# packaged rule, with the package installed in the root by apt. Debian's pdudaemon.service (a
# dynamic account, with the packaged drop-in) started by systemctl; on Debian 12 also labgrid 26's
# exporter through the packaged example unit, and LAVA's dispatcher (lava-run as root, as
# lava-worker runs jobs) with the packaged device dictionary rendered by Debian 12 lava-server's
# device-type templates. Writes WORK/results/kernel, report and summary (a line for the systemd
# rows, one for LAVA's on Debian 12), then powers the guest off.
work=$1
results=$work/results
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
sim=$work/bin/pryl-sim
gadgets=/sys/kernel/config/usb_gadget
discovery="1 0 0,2 0 0,11 0 0,3 0 0,4 0 0,5 0 0"
udevd=systemd
passed=0 failed=0 summaries=''
release="Debian $(. /etc/os-release && echo "$VERSION_ID")"

# Ends a part of the rows with its summary line.
summarize() { summaries+="$1 ($release): $passed passed, $failed failed"$'\n'; passed=0 failed=0; }
finish() {
  [[ -z $part ]] || summarize "$part"
  printf '%s' "$summaries" >"$results/summary"
  journalctl -b --no-pager >"$results/journal" 2>&1
  power_off
}
trap finish EXIT
uname -r >"$results/kernel"
: >"$results/report"
. "$work/bin/gadgets.sh"
. "$work/bin/lab.sh"

say "kernel $(uname -r), $(systemctl --version | head -n 1)"
for m in configfs libcomposite usb_f_acm cdc_acm; do modprobe "$m" || say "modprobe $m failed"; done
modprobe dummy_hcd num=2 || say "modprobe dummy_hcd failed"
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
make_pryl A 1
make_pryl B 2
plug A
plug B
# lava-dispatcher-host's udev rule runs a Python program for each USB device added, which keeps
# udevd's queue busy for a while under emulation.
udevadm settle -t 300
link=/dev/pryl/${serial[A]}

part=systemd
problems=''
failed_units=$(systemctl list-units --failed --plain --no-legend)
[[ -z $failed_units ]] || problem "units failed: $failed_units"
if [[ -c $link ]]; then
  owner=$(stat -L -c '%U:%G %a' "$link")
  [[ $owner == "root:dialout 660" ]] || problem "$link is $owner"
else
  problem "no $link"
fi
record "systemd as the first process, no unit failed; its udevd with the packaged rule: $link, root:dialout 0660"

# ---- pdudaemon.service as Debian ships it, with README's configuration for PRYL A. Debian's
# package starts it at boot with its own configuration; the rows put README's in its place.
pdu=pryl-${serial[A]}
# The last failure pdudaemon logged, with prylctl's message.
pdu_errors() { journalctl -u pdudaemon -b --no-pager -o cat | grep -E 'FailedRequestException: ' | tail -n 1; }
problems=''
systemctl stop pdudaemon
sed "s/PRYL000000001/${serial[A]}/g" /usr/share/pryl-controller/pdudaemon/pdudaemon.conf >/etc/pdudaemon/pdudaemon.conf
systemctl start pdudaemon || problem "systemctl start pdudaemon failed: $(pdu_errors)"
listening() { curl -s -o /dev/null http://127.0.0.1:16421/; }
within 1200 listening || problem "pdudaemon does not listen on 127.0.0.1:16421"
pid=$(systemctl show -p MainPID --value pdudaemon)
uid=$(awk '$1 == "Uid:" { print $2 }' "/proc/$pid/status" 2>/dev/null)
groups=" $(awk '$1 == "Groups:" { $1 = ""; print }' "/proc/$pid/status" 2>/dev/null) "
dialout=$(getent group dialout | cut -d: -f3)
[[ -n $uid && $uid != 0 ]] || problem "pdudaemon (pid $pid) runs as uid ${uid:-none}"
[[ $groups == *" $dialout "* ]] || problem "pdudaemon (pid $pid) is not in dialout ($dialout):$groups"
record "systemctl start pdudaemon: a dynamic account, not root, in dialout"

# pdu_row NAME ACTION PORT A's-REQUESTS: the request through the HTTP listener as LAVA sends it;
# pdudaemon 0.0.8 answers once it is done, whatever the outcome, so its journal tells a failure.
pdu_row() {
  local answer
  problems=''
  forget_requests
  answer=$(curl -s "http://127.0.0.1:16421/power/control/$2?hostname=$pdu&port=$3")
  [[ $answer == "OK - accepted request" ]] || problem "pdudaemon answered: $answer"
  expect_requests A "$4"
  [[ -z $problems ]] || problem "pdudaemon's journal: $(pdu_errors)"
  record "pdudaemon.service: $1"
}
pdu_row "port 3 on selects channel 3" on 3 D,"9 0 1 2"
pdu_row "port 3 off switches PRYL A off" off 3 D,"6 0 0"
pdu_row "port 3 reboot: off, then channel 3" reboot 3 D,"6 0 0",D,"9 0 1 2"

problems=''
forget_requests
out=$(systemd-run --wait --pipe --quiet -p DynamicUser=yes /usr/bin/prylctl --device "$link" select 1 2>&1)
status=$?
[[ $status != 0 ]] || problem "prylctl under a dynamic account without dialout succeeded: $out"
[[ $out == *"ermission denied"* ]] || problem "prylctl's message names no permission: $out"
expect_requests A -
record "the port stays closed to a dynamic account without the drop-in: permission denied, nothing sent"

# ---- labgrid's exporter as a service: the packaged example unit as README has it copied, run in
# the unstable root, where labgrid 26 is, by a drop-in of the rows' own (RootDirectory=), with the
# coordinator, the ssh server and the clients of guest.sh's remote rows there, for PRYL B.
exporter_service() {
  local prefix=() place=pryl-${serial[B]} daemons=() pid unit=/etc/systemd/system/pryl-labgrid-exporter.service
  lab_title='labgrid 26 exporter service' exporter=pryl-exporter
  say "$lab_title"
  problems=''
  in_root sid || { record "$lab_title"; return; }
  lab_daemons
  cp /usr/share/pryl-controller/labgrid/pryl-labgrid-exporter.service "$unit"
  mkdir -p "$unit.d"
  printf '%s\n' '[Service]' "RootDirectory=$roots/sid" 'Environment=EXPORTER_CONFIG=/mnt/results/exporter.yaml' \
    "Environment=\"EXPORTER_OPTIONS=--name $exporter --hostname 127.0.0.1\"" >"$unit.d/rows.conf"
  systemctl daemon-reload
  systemctl start pryl-labgrid-exporter || problem "systemctl start pryl-labgrid-exporter failed"
  within 3000 exported ||
    problem "the exporter's PRYL does not reach the client: $(journalctl -u pryl-labgrid-exporter -b --no-pager -o cat | tail -n 3)"
  pid=$(systemctl show -p MainPID --value pryl-labgrid-exporter)
  uid=$(awk '$1 == "Uid:" { print $2 }' "/proc/$pid/status" 2>/dev/null)
  groups=" $(awk '$1 == "Groups:" { $1 = ""; print }' "/proc/$pid/status" 2>/dev/null) "
  [[ -n $uid && $uid != 0 ]] || problem "the exporter (pid $pid) runs as uid ${uid:-none}"
  [[ $groups != *" $dialout "* ]] || problem "the exporter (pid $pid) is in dialout:$groups"
  record "$lab_title: systemctl start, a dynamic account, not root, not in dialout; the client sees PRYL B"
  lab_place_rows
  systemctl stop pryl-labgrid-exporter
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
}
sid_labgrid=$(cat "$roots/sid/opt/labgrid-version" 2>/dev/null)
if [[ $release != "Debian 12" ]]; then :
elif [[ -z ${root_prefix[sid]} || $sid_labgrid == 26.* ]]; then
  exporter_service
else
  echo "skip labgrid 26 exporter service: Debian unstable carries python3-labgrid ${sid_labgrid:-none}, not 26.x" >>"$results/report"
fi
summarize systemd
# Debian 13's guest has the service rows alone.
if [[ $release != "Debian 12" ]]; then part=''; exit; fi

# ---- LAVA: the packaged device dictionary for PRYL A, rendered as lava-server renders it (a
# sandboxed Jinja2 environment over the dictionaries and the device types), and jobs of lava-run
# whose power commands are the dictionary's, once with its prylctl lines and once with README's
# pdudaemon lines in their place.
part=lava
lava=$results/lava
mkdir -p "$lava"
render() {  # render DICTIONARY OUTPUT
  python3 - "$1" /opt/lava-server/device-types >"$2" 2>&1 <<'EOF'
import os, sys
from jinja2 import FileSystemLoader
from jinja2.sandbox import SandboxedEnvironment
env = SandboxedEnvironment(loader=FileSystemLoader([os.path.dirname(sys.argv[1]), sys.argv[2]]),
                           autoescape=False, trim_blocks=True)
print(env.get_template(os.path.basename(sys.argv[1])).render())
EOF
}
commands_of() { python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1])).get("commands"))' "$1" 2>&1; }
cat >"$lava/job.yaml" <<'EOF'
device_type: bcm2711-rpi-4-b
job_name: PRYL power through the device dictionary
timeouts:
  job: {minutes: 15}
  action: {minutes: 3}
priority: medium
visibility: public
actions:
- command: {name: power_on}
- command: {name: hard_reset}
- command: {name: power_off}
EOF
sed "s/PRYL000000001/${serial[A]}/g" /usr/share/pryl-controller/lava/pryl-device.jinja2 >"$lava/prylctl.jinja2"
# README's pdudaemon lines for the same PDU and port.
sed -e "s#'prylctl --device /dev/pryl/${serial[A]} select 3'#'curl -sf http://127.0.0.1:16421/power/control/on?hostname=$pdu\&port=3'#" \
    -e "s#'prylctl --device /dev/pryl/${serial[A]} off'#'curl -sf http://127.0.0.1:16421/power/control/off?hostname=$pdu\&port=3'#" \
    -e "s#'prylctl --device /dev/pryl/${serial[A]} cycle 3'#'curl -sf http://127.0.0.1:16421/power/control/reboot?hostname=$pdu\&port=3'#" \
    "$lava/prylctl.jinja2" >"$lava/pdudaemon.jinja2"

# lava_row NAME WAY WANT-STATUS A's-REQUESTS RESULT [TEXT]: a job with the dictionary of WAY
# (prylctl, pdudaemon), its log (kept as lava/WAY-N.log) holding TEXT if given.
jobs=0
lava_row() {
  local name=$1 way=$2 want=$3 status commands
  problems=''
  jobs=$((jobs + 1))
  if ! render "$lava/$way.jinja2" "$lava/$way.yaml"; then
    problem "the dictionary does not render: $(tail -n 3 "$lava/$way.yaml")"
  fi
  commands=$(commands_of "$lava/$way.yaml")
  for command in power_on power_off hard_reset; do
    [[ $commands == *"'$command'"* ]] || problem "the rendered dictionary has no $command: $commands"
  done
  forget_requests
  rm -rf "$lava/job-$jobs"
  lava-run --job-id "$jobs" --output-dir "$lava/job-$jobs" --device "$lava/$way.yaml" "$lava/job.yaml" \
    >"$lava/$way-$jobs.log" 2>&1
  status=$?
  [[ $status == "$want" ]] || problem "lava-run exited with $status, expected $want (lava/$way-$jobs.log): $(grep '"lvl": "error"' "$lava/$way-$jobs.log" | tail -n 2)"
  # lava-run's closing result: pass for a job that LAVA calls Complete.
  grep -q "\"case\": \"job\".*\"result\": \"$5\"" "$lava/$way-$jobs.log" || problem "the job's result is not $5: $(grep '"case": "job"' "$lava/$way-$jobs.log")"
  [[ -z $6 ]] || grep -qF "$6" "$lava/$way-$jobs.log" || problem "the job's log has no line with: $6"
  expect_requests A "$4"
  record "lava-run, $way: $name"
}
# power_on, hard_reset, power_off, then the closing power_off of every job.
lava_row "power on, hard reset, power off on channel 3, the job complete" prylctl 0 D,"9 0 1 2",D,"6 0 0,9 0 1 2",D,"6 0 0",D,"6 0 0" pass
lava_row "power on, hard reset, power off on channel 3, the job complete" pdudaemon 0 D,"9 0 1 2",D,"6 0 0",D,"9 0 1 2",D,"6 0 0",D,"6 0 0" pass
unplug A
lava_row "PRYL A unplugged: prylctl's exit 3 fails the job, nothing sent" prylctl 1 - fail '"Returned 3 in'
plug A
