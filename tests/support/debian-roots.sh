#!/usr/bin/env bash
# The Debian roots of newer releases that the suites use, made by mmdebstrap from the archive this
# machine's apt uses (the archive of its own release, which carries the others), with as little
# in them as the suites need:
#   trixie  Debian 13 with its pdudaemon, and unstable's pdudaemon unpacked in
#           /opt/pdudaemon-unstable (its Python modules only: it does not start on unstable's
#           Python); the USB guest enters it, tests/packaging/installed.sh installs the package
#           in a copy
#   sid     an ssh server and client, and unstable's labgrid if it is a 26.x; /opt/labgrid-version
#           names the version unstable carries; the USB guest enters it
# Both are kept for a day and made again when this script asks for other packages: a fresh
# clone makes them once. Unstable's Release file is past its Valid-Until date in the archive.
# Usage: debian-roots.sh FOLDER   (FOLDER/trixie, FOLDER/sid; mmdebstrap's output in FOLDER/log)
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 FOLDER" >&2; exit 2; }
mkdir -p "$1"
folder=$(realpath "$1")
. "$(dirname "$0")/archive.sh"
mirror=$(archive_uri)
command -v mmdebstrap >/dev/null || { echo "mmdebstrap is missing (scripts/setup installs it)" >&2; exit 1; }

unstable_labgrid='v=$(apt-cache show --no-all-versions python3-labgrid 2>/dev/null | sed -n "s/^Version: //p")
echo "${v:-none}" >/opt/labgrid-version
case $v in 26.*) DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3-labgrid ;; esac'
# Each root: mmdebstrap's options, then SUITE TARGET MIRROR with TARGET as @.
trixie=(--variant=apt --include=pdudaemon trixie @ "deb $mirror trixie main")
sid=(--variant=apt --aptopt='Acquire::Check-Valid-Until "false"' --include=openssh-server,openssh-client
     --customize-hook="chroot \"\$1\" sh -ec '$unstable_labgrid'"
     --customize-hook='chroot "$1" sh -c "cd /opt && apt-get download -q pdudaemon || true"'
     sid @ "deb $mirror sid main")
want=$(printf '%q ' "${trixie[@]}" "${sid[@]}")
# One making at a time; a suite that comes second finds the roots made.
exec 9>"$folder/lock"
flock 9
stamp=$folder/stamp
if [[ -f $stamp && $(cat "$stamp") == "$want" && -n $(find "$stamp" -mmin -1440) ]]; then
  exit 0
fi

rm -f "$stamp"
rm -rf --one-file-system "$folder/trixie" "$folder/sid"
make_root() {  # make_root NAME OPTIONS... SUITE @ MIRROR
  local name=$1
  shift
  mmdebstrap --quiet "${@/#@/$folder/$name}" >"$folder/$name.log" 2>&1 </dev/null
}
status=0
make_root trixie "${trixie[@]}" &
made_trixie=$!
make_root sid "${sid[@]}" || status=$?
wait "$made_trixie" || status=$?
cat "$folder/trixie.log" "$folder/sid.log" >"$folder/log"
if [[ $status != 0 ]]; then
  tail -n 20 "$folder/log" >&2
  echo "mmdebstrap could not make the trixie and sid roots from $mirror" >&2
  exit 1
fi
pdudaemon=$(ls "$folder"/sid/opt/pdudaemon_*.deb 2>/dev/null | head -n 1)
if [[ -n $pdudaemon ]]; then
  dpkg-deb -x "$pdudaemon" "$folder/trixie/opt/pdudaemon-unstable"
  dpkg-deb -f "$pdudaemon" Version >"$folder/trixie/opt/pdudaemon-unstable/version"
fi
echo "$want" >"$stamp"
