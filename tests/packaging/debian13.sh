#!/usr/bin/env bash
# The package built here on Debian 12, installed on Debian 13: a copy of the Debian 13 root of
# tests/support/debian-roots.sh (mmdebstrap, from the Debian archive that this machine's apt uses),
# the package installed there by apt with what it depends on, and prylctl run in it, against the
# simulator on a pseudo-terminal.
# Usage: debian13.sh DEB PRYL_SIM WORK   (WORK is emptied; the roots are kept beside it in
# lab-roots, or in PRYL_LAB_ROOTS)
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 DEB PRYL_SIM WORK" >&2; exit 2; }
deb=$(realpath "$1") sim=$(realpath "$2")
mkdir -p "$3"
work=$(realpath "$3")
root=$work/root
passed=0 failed=0
fail() { echo "FAILED: Debian 13: $*"; exit 1; }
check() {  # check <what> <command...>
  if "${@:2}"; then passed=$((passed + 1)); echo "ok   $1"; else failed=$((failed + 1)); echo "FAIL $1"; fi
}
[[ -f $deb ]] || fail "no package $deb"
roots=$(realpath -m "${PRYL_LAB_ROOTS:-$(dirname "$work")/lab-roots}")

umount_all() { umount -R "$root/dev" "$root/proc" "$root/sys" 2>/dev/null || true; }
trap umount_all EXIT
umount_all
# Never remove below a file system of the host that a run left bound in the root.
for dir in dev proc sys; do
  ! mountpoint -q "$root/$dir" 2>/dev/null || fail "$root/$dir is still mounted"
done
rm -rf --one-file-system "$work"
mkdir -p "$work"
bash "$(dirname "$0")/../support/debian-roots.sh" "$roots" >"$work/roots.out" 2>&1 ||
  { cat "$work/roots.out"; fail "no Debian 13 root"; }
cp -a "$roots/trixie" "$root"
mirror=$(awk '$1 == "deb" { print $2; exit }' "$root/etc/apt/sources.list")
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/pryl-controller.deb"
cp "$sim" "$root/usr/local/bin/pryl-sim"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "Debian 13 root: $(cat "$root/etc/debian_version") from $mirror"
if ! in_root sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/pryl-controller.deb' \
     >"$work/apt.log" 2>&1; then
  tail -n 20 "$work/apt.log"
  fail "apt could not install the package"
fi
passed=$((passed + 1)); echo "ok   apt installs $(basename "$deb") with its dependencies"

version=$(in_root dpkg-query -W -f '${Version}' pryl-controller)
check "prylctl --version prints the package's version ($version)" [ "$(in_root prylctl --version)" == "prylctl $version" ]
missing() { in_root sh -c 'ldd /usr/bin/PRYL_Controller_Application /usr/bin/prylctl' | grep 'not found'; }
check "every library of the programs is there" eval '! missing'

# The simulator on a pseudo-terminal of the root: prylctl reaches the port, finds it on no USB
# serial device list and refuses it without sending a byte.
# chroot and env each run the next program in their place, so $! is the simulator's.
chroot "$root" /usr/bin/env -i /usr/local/bin/pryl-sim --serial PRYL000000001 --log /tmp/requests >"$work/sim.out" 2>"$work/sim.err" &
simulator=$!
for _ in $(seq 50); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
pts=$(head -n 1 "$work/sim.out")
status=0
message=$(in_root prylctl --device "$pts" select 3 2>&1) || status=$?
kill "$simulator" 2>/dev/null || true
wait "$simulator" 2>/dev/null || true
check "prylctl --device $pts refuses the pseudo-terminal, which is no PRYL's port (exit 3)" [ "$status" == 3 ]
check "its message says what the port is not" grep -q "^prylctl: $pts is not a PRYL: " <<<"$message"
check "the simulator received nothing" [ ! -s "$root/tmp/requests" ]
[[ $failed -eq 0 ]] || echo "  prylctl said: $message"

echo "Debian 13: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
