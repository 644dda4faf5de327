#!/usr/bin/env bash
# Runs the USB guest suite: boots a Debian kernel in QEMU (TCG) on a small initramfs that mounts
# a Debian root read-only and WORK read-write over virtio-9p, and runs guest.sh there, where PRYLs
# are USB gadgets on dummy_hcd served by pryl-sim and the packaged programs reach them through
# the kernel's cdc_acm driver. The packages' architecture chooses the guest:
#   amd64  this machine's own kernel and root, with the Debian roots of
#          tests/support/debian-roots.sh for the lab frameworks' newer releases
#   arm64  qemu-system-aarch64's virt machine on a Debian 12 arm64 root of
#          tests/support/debian-arch-root.sh, the packages installed there by apt, and its kernel
#   armhf  the same with qemu-system-arm and Debian's armmp kernel
# The packages are one architecture's: prylctl and the window's. PRYL_SIM must be of the same.
# With "systemd" after WORK, an amd64 guest boots a Debian 12 root of
# tests/support/debian-arch-root.sh with systemd as its first process instead, on this machine's
# kernel and modules, and runs systemd-guest.sh there (the lab's services as Debian starts them);
# with "systemd13" a Debian 13 root. Those roots take prylctl's package alone: a lab host's.
# Usage: run.sh PRYL_SIM WORK [systemd|systemd13] DEB...   (WORK is emptied; results and the
# guest's console land there; the roots are kept beside it in lab-roots, or in PRYL_LAB_ROOTS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: $0 PRYL_SIM WORK [systemd|systemd13] DEB..."
[[ $# -ge 3 ]] || { echo "$usage" >&2; exit 2; }
sim=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
flavour='' first_deb=3
if [[ $3 == systemd || $3 == systemd13 ]]; then flavour=$3 first_deb=4; fi
[[ $# -ge $first_deb ]] || { echo "$usage" >&2; exit 2; }
mapfile -t debs < <(realpath -- "${@:first_deb}")

fail() { echo "FAILED: usb guest: $*"; exit 1; }
for deb in "${debs[@]}"; do [[ -f $deb ]] || fail "no package $deb"; done
[[ -x $sim ]] || fail "no simulator $sim"
roots=$(realpath -m "${PRYL_LAB_ROOTS:-$(dirname "$work")/lab-roots}")
arch=$(dpkg-deb -f "${debs[0]}" Architecture)
# What differs between the guests: QEMU's machine, the console, the root and WORK in the guest.
case $arch in
  amd64) qemu=(qemu-system-x86_64) console=ttyS0 root=/ guest_work=$work ;;
  arm64) qemu=(qemu-system-aarch64 -machine virt -cpu max,pauth-impdef=on) console=ttyAMA0
         root=$roots/bookworm-arm64-guest guest_work=/mnt ;;
  armhf) qemu=(qemu-system-arm -machine virt,highmem=off -cpu cortex-a15) console=ttyAMA0
         root=$roots/bookworm-armhf-guest guest_work=/mnt ;;
  *) fail "no guest for $arch packages" ;;
esac
# The kernel and its modules come from the root but in the systemd guest, which has this machine's.
# There the Debian roots of debian-roots.sh lie in /srv, as that root lacks the host's folders.
kernel_root=$root script=guest.sh guest_roots=''
case $flavour in
  systemd) root=$roots/bookworm-amd64-systemd ;;
  systemd13) root=$roots/trixie-amd64-systemd ;;
esac
if [[ -n $flavour ]]; then
  [[ $arch == amd64 ]] || fail "the systemd guest is amd64's, not $arch's"
  script=systemd-guest.sh guest_work=/mnt guest_roots=/srv
fi
command -v "${qemu[0]}" >/dev/null || fail "${qemu[0]} is missing (scripts/setup installs it)"
rm -rf "$work"
mkdir -p "$work"
# The systemd roots are a lab host's: prylctl's package alone.
root_debs=("${debs[@]}")
if [[ -n $flavour ]]; then
  root_debs=()
  for deb in "${debs[@]}"; do [[ $(dpkg-deb -f "$deb" Package) == prylctl ]] && root_debs+=("$deb"); done
fi
if [[ $root != / ]] && ! bash "$here/../support/debian-arch-root.sh" "$roots" "$arch" "${flavour:-guest}" "${root_debs[@]}" >"$work/root.out" 2>&1; then
  cat "$work/root.out"
  fail "no Debian ${flavour:+systemd }$arch root"
fi

# The root's newest kernel that has its modules beside it.
kernel='' version=''
for image in "${kernel_root%/}"/boot/vmlinuz-*; do
  candidate=${image##*/vmlinuz-}
  [[ -d ${kernel_root%/}/lib/modules/$candidate ]] || continue
  if [[ -z $version ]] || [[ $(printf '%s\n' "$version" "$candidate" | sort -V | tail -1) == "$candidate" ]]; then
    kernel=$image version=$candidate
  fi
done
[[ -n $kernel ]] || fail "no kernel in ${kernel_root%/}/boot with modules in ${kernel_root%/}/lib/modules (scripts/setup installs linux-image-amd64)"
[[ -r $kernel ]] || fail "cannot read $kernel"

mkdir -p "$work/initramfs/bin" "$work/initramfs/lib/modules" "$work/results" "$work/bin" "$work/control"
for dir in proc sys dev newroot; do mkdir -p "$work/initramfs/$dir"; done
# The packages unpacked together, each one's maintainer scripts in control/PACKAGE.
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/deb"
  dpkg-deb -e "$deb" "$work/control/$(dpkg-deb -f "$deb" Package)"
done
cp "$sim" "$work/bin/pryl-sim"
# The guest mounts tmpfs over /tmp and friends, where a checkout may lie: its script travels in WORK.
cp "$here/guest.sh" "$here/gadgets.sh" "$here/lab.sh" "$here/systemd-guest.sh" "$here/labgrid_test.py" "$here/../lab/drivers_test.py" "$work/bin/"

# The Debian 13 and unstable roots for the lab frameworks' newer releases, amd64 roots. Without
# them the guest runs the rest and fails those rows; a guest of another architecture skips them.
if [[ $arch != amd64 ]]; then
  roots=''
elif ! bash "$here/../support/debian-roots.sh" "$roots" >"$work/roots.out" 2>&1; then
  cat "$work/roots.out"
  roots=''
fi

# The initramfs: a static busybox and what the 9p root needs, loaded in dependency order.
busybox=${root%/}/bin/busybox
[[ -x $busybox ]] || fail "$busybox is missing (scripts/setup installs busybox-static)"
cp "$busybox" "$work/initramfs/bin/busybox"
cp "$here/init" "$work/initramfs/init"
for wanted in virtio_pci 9pnet_virtio 9p; do modprobe -d "$kernel_root" -S "$version" --show-depends "$wanted"; done | awk '$1 == "insmod" { print $2 }' |
  awk '!seen[$0]++' | while read -r module; do
    name=$(basename "$module")
    case $name in
      *.xz) xz -dc "$module" >"$work/initramfs/lib/modules/${name%.xz}"; name=${name%.xz} ;;
      *.zst) zstd -qdc "$module" >"$work/initramfs/lib/modules/${name%.zst}"; name=${name%.zst} ;;
      *) cp "$module" "$work/initramfs/lib/modules/$name" ;;
    esac
    echo "$name" >>"$work/initramfs/modules"
  done
[[ -s $work/initramfs/modules ]] || fail "modprobe found no 9p modules for kernel $version"
(cd "$work/initramfs" && find . | busybox cpio -o -H newc 2>"$work/cpio.err" | gzip -1) >"$work/initramfs.gz" ||
  fail "could not pack the initramfs: $(tail -n 1 "$work/cpio.err")"

# multidevs=remap keeps the host's file systems apart below the export; without it what the
# guest mounts on /proc, /sys and /dev is hidden behind the host's own directories.
guest=("${qemu[@]}" -accel tcg,thread=multi -smp "$(( $(nproc) < 4 ? $(nproc) : 4 ))" -m 2048
  -nodefaults -no-reboot -display none -monitor none -serial "file:$work/console.log"
  -kernel "$kernel" -initrd "$work/initramfs.gz"
  -append "console=$console panic=-1 quiet pryl.work=$guest_work pryl.roots=${roots:+${guest_roots:-$roots}} pryl.script=$guest_work/bin/$script${flavour:+ pryl.systemd=1}"
  -fsdev "local,id=root,path=$root,security_model=none,readonly=on,multidevs=remap"
  -device virtio-9p-pci,fsdev=root,mount_tag=root
  -fsdev "local,id=work,path=$work,security_model=none,multidevs=remap"
  -device virtio-9p-pci,fsdev=work,mount_tag=work
  -fsdev "local,id=roots,path=${roots:-$work},security_model=none,readonly=on,multidevs=remap"
  -device virtio-9p-pci,fsdev=roots,mount_tag=roots)
# The systemd guest's root has no modules of this kernel: this machine's, read-only.
[[ -n $flavour ]] && guest+=(-fsdev "local,id=modules,path=/lib/modules/$version,security_model=none,readonly=on"
  -device virtio-9p-pci,fsdev=modules,mount_tag=kernel-modules)
# Boots the guest and waits for it to end; 125 when it did not reach its script within ten
# minutes. It takes seconds; once, under a heavy load, a kernel thread hung the boot for good.
boot() {
  local qemu booted=$SECONDS
  timeout "${PRYL_GUEST_TIMEOUT:-2400}" "${guest[@]}" &
  qemu=$!
  until grep -q '^usb-guest: [0-9.]* s: kernel' "$work/console.log" 2>/dev/null; do
    kill -0 "$qemu" 2>/dev/null || break
    if ((SECONDS - booted > 600)); then
      kill "$qemu"
      wait "$qemu"
      return 125
    fi
    sleep 1
  done
  wait "$qemu"
}
started=$(date +%s)
status=0
boot || status=$?
if [[ $status -eq 125 ]]; then
  echo "the guest did not reach its script within 600 s; its console's last lines, then a second boot:"
  tail -n 5 "$work/console.log"
  status=0
  boot || status=$?
fi
seconds=$(( $(date +%s) - started ))

if [[ ! -f $work/results/summary ]]; then
  echo "--- the guest's console (last lines of $work/console.log)"
  tail -n 40 "$work/console.log" 2>/dev/null || true
  if [[ $status -eq 124 ]]; then fail "the guest did not finish within ${PRYL_GUEST_TIMEOUT:-2400} s"; fi
  fail "the guest did not boot or ended early (qemu's status $status): this machine must run ${qemu[0]} with TCG and kernel $version"
fi
cat "$work/results/report"
echo "guest kernel: $(cat "$work/results/kernel"), guest ran ${seconds} s"
# A summary line for each part of the rows (the systemd guest has two).
status=0
while IFS= read -r summary; do
  [[ $arch == amd64 ]] || summary=${summary/#usb guest:/usb guest ($arch):}
  echo "$summary"
  [[ $summary == *", 0 failed"* ]] || status=1
done <"$work/results/summary"
exit $status
