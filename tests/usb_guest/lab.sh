# What the guest scripts share for the lab rows in the Debian 13 and unstable roots of
# debian-roots.sh, labgrid 26 across machines above all. Sourced after gadgets.sh; sets up the
# roots at once.

# The Debian roots of debian-roots.sh, read-only: Debian 13 (trixie) and unstable (sid). A command
# in one sees the guest's devices, udev's database and tmpfs where it writes, and WORK as /mnt.
roots=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^pryl.roots=//p')
declare -A root_prefix
for name in trixie sid; do
  r=$roots/$name
  [[ -n $roots && -x $r/usr/bin/env ]] || continue
  mount --rbind /dev "$r/dev"
  mount -t proc proc "$r/proc"
  mount --rbind /sys "$r/sys"
  mount -t tmpfs tmpfs "$r/run"
  mkdir "$r/run/udev" && mount --bind /run/udev "$r/run/udev"
  mount -t tmpfs tmpfs "$r/tmp"
  mount -t tmpfs -o mode=0700 tmpfs "$r/root"
  mount --bind "$work" "$r/mnt"
  root_prefix[$name]="chroot $r /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8"
done
# Sets the array $prefix to the command that runs what follows in root $1, and tells when there is
# no such root.
in_root() {
  [[ -n ${root_prefix[$1]} ]] || { problem "no $1 root (see lab-roots/log beside the work folder)"; return 1; }
  read -ra prefix <<<"${root_prefix[$1]}"
}
# The daemons of the lab rows listen on the loopback.
ip link set lo up
listening() { (: </dev/tcp/127.0.0.1/"$1") 2>/dev/null; }

# ---- labgrid 26 across machines, in the unstable root: a coordinator, an exporter with the
# packaged example configuration for PRYL B, an ssh server with a key made here, and clients
# with the packaged example environment for a remote place, which reach PRYL B through the
# coordinator and run prylctl through ssh. The rows are named after $lab_title; the exporter is
# $exporter.
lab_title='labgrid 26 remote' exporter=pryl-exporter
# lab_client USER ARGS...: the client as USER, its output in $results/client.
lab_client() {
  local user=$1
  shift
  timeout 300 "${prefix[@]}" LG_COORDINATOR=127.0.0.1:20408 LG_USERNAME="$user" \
    python3 -m labgrid.remote.client "$@" >"$results/client" 2>&1
}
# lab_row NAME STATUS PATTERN B's-REQUESTS USER ARGS...: one client command as a case. STATUS is
# 0 or "fails"; PATTERN an extended regular expression for a line of its output, or "-".
lab_row() {
  local name=$1 want=$2 pattern=$3 reqB=$4 user=$5 got=0
  shift 5
  forget_requests
  lab_client "$user" "$@" || got=$?
  if [[ $want == fails ]]; then
    [[ $got != 0 ]] || problem "labgrid-client $* succeeded"
  else
    [[ $got == "$want" ]] || problem "labgrid-client $* exited with $got, expected $want"
  fi
  [[ $pattern == - ]] || grep -Eq -- "$pattern" "$results/client" || problem "no line of its output matches: $pattern"
  [[ $reqB == - ]] || within 600 eval '[[ $(requests_of B) == "${reqB//D/$discovery}" ]]' || true
  expect_requests A -
  expect_requests B "$reqB"
  [[ -n $problems ]] && problem "its output: $(tail -n 5 "$results/client" | paste -sd' ')"
  record "$lab_title: $name"
}
# The place lists the exported PRYL (as the client sees the coordinator's resources), or not.
exported() { lab_client lab resources && grep -q "^$exporter/pryl-${serial[B]}/NetworkUSBFlashableDevice" "$results/client"; }
unexported() { lab_client lab resources && ! grep -q "pryl-${serial[B]}" "$results/client"; }
# The example files for PRYL B (results/exporter.yaml, remote-env.yaml), ssh keys, an ssh server
# and a coordinator in the unstable root, each added to $daemons.
lab_daemons() {
  local examples=$work/deb/usr/share/pryl-controller/labgrid
  sed "s/PRYL000000001/${serial[B]}/g" "$examples/example-exporter.yaml" >"$results/exporter.yaml"
  { sed -e "s/PRYL000000001/${serial[B]}/g" -e "s#/usr/share/pryl-controller/labgrid#/mnt${examples#"$work"}#" \
      "$examples/example-remote-env.yaml"
    printf 'tools:\n  prylctl: /mnt/deb/usr/bin/prylctl\n'; } >"$results/remote-env.yaml"
  "${prefix[@]}" sh -ec '
    mkdir -m 0700 /root/.ssh && mkdir -m 0755 /run/sshd
    ssh-keygen -q -t ed25519 -N "" -f /root/.ssh/id_ed25519
    ssh-keygen -q -t ed25519 -N "" -f /root/host_key
    cp /root/.ssh/id_ed25519.pub /root/.ssh/authorized_keys
    echo "127.0.0.1 $(cat /root/host_key.pub)" >/root/.ssh/known_hosts' 2>"$results/ssh-keygen.err" ||
    problem "no ssh keys: $(cat "$results/ssh-keygen.err")"
  "${prefix[@]}" /usr/sbin/sshd -D -e -o ListenAddress=127.0.0.1 -o HostKey=/root/host_key -o UsePAM=no \
    -o PidFile=none 2>"$results/sshd.log" &
  daemons+=($!)
  "${prefix[@]}" sh -c 'cd /tmp && exec python3 -m labgrid.remote.coordinator -l 127.0.0.1:20408' \
    >"$results/coordinator.log" 2>&1 &
  daemons+=($!)
  within 3000 listening 22 || problem "sshd does not listen: $(tail -n 3 "$results/sshd.log" | paste -sd' ')"
  within 3000 listening 20408 || problem "the coordinator does not listen: $(tail -n 3 "$results/coordinator.log" | paste -sd' ')"
}
# A place for the exported PRYL B: acquired, its power switched, PRYL B unplugged and plugged again.
lab_place_rows() {
  lab_client lab -p "$place" create && lab_client lab -p "$place" add-match "$exporter/$place/NetworkUSBFlashableDevice" ||
    problem "no place: $(tail -n 3 "$results/client" | paste -sd' ')"
  lab_row "place with PRYL B acquired" 0 - - lab -p "$place" acquire
  lab_row "power on selects channel 1 of PRYL B only" 0 - D,"9 0 1 0" lab -c /mnt/results/remote-env.yaml -p "$place" power on
  lab_row "power cycle: off, the delay, on, on PRYL B only" 0 - D,"6 0 0,9 0 1 0" lab -c /mnt/results/remote-env.yaml -p "$place" power cycle
  lab_row "power off switches PRYL B off" 0 - D,"6 0 0" lab -c /mnt/results/remote-env.yaml -p "$place" power off
  lab_row "a second client cannot acquire the place" fails "already acquired" - other -p "$place" acquire
  problems=''
  unplug B
  within 3000 unexported || problem "PRYL B unplugged, the client still sees it: $(cat "$results/client" | paste -sd' ')"
  plug B
  within 3000 exported || problem "PRYL B plugged again, the client does not see it: $(cat "$results/client" | paste -sd' ')"
  record "$lab_title: PRYL B unplugged, the client sees it go; plugged again, come back"
  lab_row "power on after the replug reaches PRYL B" 0 - D,"9 0 1 0" lab -c /mnt/results/remote-env.yaml -p "$place" power on
}
