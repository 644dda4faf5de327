#!/usr/bin/env bash
# Packages built here (one architecture's: prylctl and the window's), installed by apt with what
# they depend on in a Debian root made by mmdebstrap from the archive that this machine's apt
# uses, and their programs run there:
#   amd64         Debian 13: a copy of the root of tests/support/debian-roots.sh, the packages
#                 installed in it here
#   arm64, armhf  Debian 12 of that architecture: the root of tests/support/debian-arch-root.sh,
#                 which installs the packages as it makes it; its programs run under qemu-user
# prylctl and the window program tell their version, every library they load is there, and
# prylctl refuses the simulator's pseudo-terminal, which is no PRYL's port, without a byte sent.
# PRYL_SIM must be of the packages' architecture.
# Usage: installed.sh PRYL_SIM WORK DEB...   (WORK is emptied; the roots are kept beside it in
# lab-roots, or in PRYL_LAB_ROOTS)
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 PRYL_SIM WORK DEB..." >&2; exit 2; }
sim=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
mapfile -t debs < <(realpath -- "${@:3}")
root=$work/root
passed=0 failed=0
arch=$(dpkg-deb -f "${debs[0]}" Architecture)
release="Debian 13"
[[ $arch == amd64 ]] || release="Debian 12 $arch"
fail() { echo "FAILED: $release: $*"; exit 1; }
check() {  # check <what> <command...>
  if "${@:2}"; then passed=$((passed + 1)); echo "ok   $1"; else failed=$((failed + 1)); echo "FAIL $1"; fi
}
for deb in "${debs[@]}"; do [[ -f $deb ]] || fail "no package $deb"; done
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
if [[ $arch == amd64 ]]; then
  bash "$(dirname "$0")/../support/debian-roots.sh" "$roots" >"$work/roots.out" 2>&1 ||
    { cat "$work/roots.out"; fail "no Debian 13 root"; }
  cp -a "$roots/trixie" "$root"
else
  bash "$(dirname "$0")/../support/debian-arch-root.sh" "$roots" "$arch" plain "${debs[@]}" >"$work/roots.out" 2>&1 ||
    { cat "$work/roots.out"; fail "no $release root"; }
  cp -a "$roots/bookworm-$arch" "$root"
fi
mirror=$(awk '$1 == "deb" { print $2; exit }' "$root/etc/apt/sources.list")
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/packages"
cp "${debs[@]}" "$root/tmp/packages/"
cp "$sim" "$root/usr/local/bin/pryl-sim"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "$release root: $(cat "$root/etc/debian_version") from $mirror"
if [[ $arch == amd64 ]] && ! in_root sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/packages/*.deb' \
     >"$work/apt.log" 2>&1; then
  tail -n 20 "$work/apt.log"
  fail "apt could not install the package"
fi
for deb in "${debs[@]}"; do
  check "apt installs $(basename "$deb") with its dependencies" \
    [ "$(in_root dpkg-query -W -f '${Status} ${Architecture}' "$(dpkg-deb -f "$deb" Package)")" == "install ok installed $arch" ]
done

# The programs' version: the packages' before the packaging's own part after a plus.
version=$(in_root dpkg-query -W -f '${Version}' prylctl)
version=${version%%+*}
check "prylctl --version prints the packages' version ($version)" [ "$(in_root prylctl --version)" == "prylctl $version" ]
check "the window program's --version prints it too, without a display" \
  [ "$(in_root PRYL_Controller_Application --version)" == "PRYL_Controller_Application $version" ]
missing() { in_root sh -c 'ldd /usr/bin/PRYL_Controller_Application /usr/bin/prylctl' | grep 'not found'; }
check "every library of the programs is there" eval '! missing'

# The simulator on a pseudo-terminal of the root: prylctl reaches the port, finds it on no USB
# serial device list and refuses it without sending a byte.
# chroot and env each run the next program in their place, so $! is the simulator's.
chroot "$root" /usr/bin/env -i /usr/local/bin/pryl-sim --serial PRYL000000001 --log /tmp/requests >"$work/sim.out" 2>"$work/sim.err" &
simulator=$!
# Its first line names the port; up to a minute while it runs (under qemu-user on a busy machine).
for _ in $(seq 600); do [[ -s $work/sim.out ]] && break; kill -0 "$simulator" 2>/dev/null || break; sleep 0.1; done
pts=$(head -n 1 "$work/sim.out")
status=0
message=$(in_root prylctl --device "$pts" select 3 2>&1) || status=$?
kill "$simulator" 2>/dev/null || true
wait "$simulator" 2>/dev/null || true
check "prylctl --device $pts refuses the pseudo-terminal, which is no PRYL's port (exit 3)" [ "$status" == 3 ]
check "its message says what the port is not" grep -q "^prylctl: $pts is not a PRYL: " <<<"$message"
check "the simulator received nothing" [ ! -s "$root/tmp/requests" ]
[[ $failed -eq 0 ]] || echo "  prylctl said: $message"

echo "$release: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
