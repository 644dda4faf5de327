#!/usr/bin/env bash
# A Debian 12 (or 13) root of another architecture, made by mmdebstrap through qemu-user (binfmt),
# or of this machine's own, from the archive this machine's apt uses, with our packages installed
# there by apt with what they depend on:
#   bare   none of them: a fresh root, of this machine's architecture too
#   plain  the packages alone
#   guest  also what the USB guest runs (udevd, kmod, labgrid, pdudaemon, Xvfb, xdotool, a static
#          busybox for its initramfs) and Debian's kernel of that architecture with its modules,
#          unpacked: the guest makes its own initramfs
#   systemd  what the systemd guest (tests/usb_guest/systemd-guest.sh) boots, with systemd as its
#          first process: udevd, D-Bus, ip, pdudaemon, LAVA's dispatcher, curl, a static busybox,
#          and Debian 12 lava-server's device-type templates unpacked in
#          /opt/lava-server/device-types (the server itself is not installed); the guest brings
#          the kernel and its modules
#   systemd13  the same on Debian 13 without LAVA, its packages' cache apart
#          (FOLDER/archives-ARCH-trixie)
# The root is kept for a day and made again for another package or other contents; the packages
# downloaded for it are kept in FOLDER/archives-ARCH for the next making, and those of no
# architecture that this machine's apt downloaded (labgrid, pdudaemon, fonts) serve it too.
# Usage: debian-arch-root.sh FOLDER ARCH bare|plain|guest|systemd|systemd13 [DEB...]
#   (the root: FOLDER/bookworm-ARCH, or FOLDER/bookworm-ARCH-guest, -bare or -systemd, or
#   FOLDER/trixie-ARCH-systemd; mmdebstrap's output in the root's name with .log)
set -euo pipefail
usage="usage: $0 FOLDER ARCH bare|plain|guest|systemd|systemd13 [DEB...]"
[[ $# -ge 3 ]] || { echo "$usage" >&2; exit 2; }
arch=$2 contents=$3
mkdir -p "$1"
folder=$(realpath "$1")
shift 3
debs=()
for deb; do
  [[ -f $deb ]] || { echo "no package $deb" >&2; exit 1; }
  debs+=("$(realpath "$deb")")
done
suite=bookworm
[[ $contents == systemd13 ]] && suite=trixie
root=$folder/$suite-$arch cache=$folder/archives-$arch
[[ $suite == bookworm ]] || cache+=-$suite
case $contents in
  bare) root+=-bare; [[ ${#debs[@]} -eq 0 ]] || { echo "$usage: a bare root takes no package" >&2; exit 2; } ;;
  plain | guest | systemd | systemd13) [[ $contents == plain ]] || root+=-${contents%13}
    [[ ${#debs[@]} -gt 0 ]] || { echo "$usage: no package named" >&2; exit 2; } ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
. "$(dirname "$0")/archive.sh"
mirror=$(archive_uri) || exit 1
command -v mmdebstrap >/dev/null || { echo "mmdebstrap is missing (scripts/setup installs it)" >&2; exit 1; }
# mmdebstrap runs the root's programs through the kernel's handler for them, qemu-user-static's.
# A container without binfmt-support's service has it neither mounted nor enabled.
case $arch in arm64) emulator=qemu-aarch64 ;; armhf) emulator=qemu-arm ;; *) emulator=qemu-$arch ;; esac
binfmt=/proc/sys/fs/binfmt_misc
if [[ $arch != "$(dpkg --print-architecture)" && ! -e $binfmt/$emulator ]]; then
  mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt" || true
  update-binfmts --enable "$emulator" >/dev/null 2>&1 || true
fi
[[ $arch == "$(dpkg --print-architecture)" || -e $binfmt/$emulator ]] ||
  { echo "the kernel has no handler for $arch programs (scripts/setup installs qemu-user-static and binfmt-support)" >&2; exit 1; }

install='DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends'
options=(--architectures="$arch" --variant=apt --skip=download/empty --skip=essential/unlink
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"'
  --setup-hook='cp /var/cache/apt/archives/*_all.deb "$1/var/cache/apt/archives/" 2>/dev/null || true'
  --setup-hook="sync-in $(printf %q "$cache") /var/cache/apt/archives")
# Our packages under their own names in /tmp/packages, installed together.
if [[ ${#debs[@]} -gt 0 ]]; then
  options+=(--customize-hook='mkdir "$1/tmp/packages"')
  for deb in "${debs[@]}"; do
    options+=(--customize-hook="upload $(printf %q "$deb") /tmp/packages/$(printf %q "$(basename "$deb")")")
  done
  options+=(--customize-hook="chroot \"\$1\" sh -ec '$install /tmp/packages/*.deb'")
fi
case $contents in
  bare | plain) ;;
  guest)
    export kernel=linux-image-$arch
    [[ $arch == armhf ]] && kernel=linux-image-armmp
    # The versioned package that the metapackage names, unpacked: installing it would make an
    # initramfs under the emulator, which the guest does not use.
    unpack_kernel='set -e
      name=$(chroot "$1" apt-cache depends "$kernel" | awk "/Depends: linux-image-[0-9]/ { print \$2 }")
      chroot "$1" sh -c "cd /tmp && apt-get download -q $name"
      mkdir "$1/tmp/kernel" && dpkg-deb -x "$1"/tmp/linux-image-*.deb "$1/tmp/kernel"
      cp -a "$1/tmp/kernel/boot/." "$1/boot/" && cp -a "$1/tmp/kernel/lib/modules" "$1/usr/lib/"
      depmod -b "$1" "$(ls "$1/usr/lib/modules")"
      rm -rf "$1/tmp/kernel" "$1"/tmp/linux-image-*.deb'
    options+=(--include=mount,busybox-static,kmod,udev,iproute2,curl,procps,python3-labgrid,pdudaemon,xvfb,x11-utils,xdotool
      --customize-hook="$unpack_kernel") ;;
  systemd)
    lava_templates='set -e
      chroot "$1" sh -c "cd /tmp && apt-get download -q lava-server"
      mkdir "$1/tmp/lava-server" && dpkg-deb -x "$1"/tmp/lava-server_*.deb "$1/tmp/lava-server"
      mkdir -p "$1/opt/lava-server" "$1/usr/lib/modules"
      cp -a "$1/tmp/lava-server/usr/share/lava-server/device-types" "$1/opt/lava-server/"
      dpkg-deb -f "$1"/tmp/lava-server_*.deb Version >"$1/opt/lava-server/version"
      rm -rf "$1/tmp/lava-server" "$1"/tmp/lava-server_*.deb'
    options+=(--include=systemd-sysv,dbus,udev,kmod,iproute2,procps,curl,busybox-static,pdudaemon,lava-dispatcher
      --customize-hook="$lava_templates") ;;
  systemd13)
    options+=(--include=systemd-sysv,dbus,udev,kmod,iproute2,procps,curl,busybox-static,pdudaemon
      --customize-hook='mkdir -p "$1/usr/lib/modules"') ;;
esac
options+=(--customize-hook="sync-out /var/cache/apt/archives $(printf %q "$cache")")
want="$(printf '%q ' "${options[@]}") $(cat "${debs[@]}" /dev/null | sha256sum)"

# One making at a time for an architecture, whose package cache its roots share.
exec 9>"$folder/lock-$arch"
flock 9
stamp=$root.stamp
if [[ -f $stamp && $(cat "$stamp") == "$want" && -n $(find "$stamp" -mmin -1440) ]]; then
  exit 0
fi
rm -f "$stamp"
rm -rf --one-file-system "$root"
mkdir -p "$cache"
if ! mmdebstrap --quiet "${options[@]}" "$suite" "$root" "deb $mirror $suite main" >"$root.log" 2>&1 </dev/null; then
  tail -n 20 "$root.log" >&2
  echo "mmdebstrap could not make the $suite $arch root from $mirror" >&2
  exit 1
fi
echo "$want" >"$stamp"
