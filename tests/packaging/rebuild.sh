#!/usr/bin/env bash
# Builds the packages a second time, as someone else would from the same commit, and compares them
# with a first build's, byte for byte: scripts/package in a fresh clone of this tree (its tracked
# files as they are now, edits included) at another path, later, by another account, under a
# umask that lets no one else read what it makes (077), with SOURCE_DATE_EPOCH as the first build
# had it (in scripts/test unset, so that both take the time from the commit). Every file of each
# folder is compared, SHA256SUMS among them; a file that differs is shown by diffoscope where it
# is installed, by cmp otherwise. The files in each .deb and ZIP of the second build are searched
# for its path.
#   rebuild.sh PACKAGES WORK   (PACKAGES: what scripts/package made; WORK is emptied)
set -uo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 PACKAGES WORK" >&2; exit 2; }
top=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(realpath "$1")
rm -rf "$2"
mkdir -p "$2"
work=$(realpath "$2")
clone=$work/source
passed=0 failed=0
summary() { echo "rebuild: $passed passed, $failed failed"; [[ $failed -eq 0 ]]; }

# The tree's edits as a commit of their own (in no branch), dated as the last commit is, which is
# where the first build took its time from.
time=$(git -C "$top" log -1 --format=%ct)
commit=$(GIT_COMMITTER_DATE="@$time +0000" git -C "$top" -c user.name=rebuild -c user.email=rebuild@localhost stash create)
commit=${commit:-$(git -C "$top" rev-parse HEAD)}
if ! (umask 077 && git clone -q --no-checkout "$top" "$clone" && git -C "$clone" checkout -q --detach "$commit"); then
  echo "FAILED: rebuild: git could not clone the tree"; failed=1; summary; exit
fi
# Another account's build: in a user namespace that maps an account other than this one to it, so
# that what the build makes is that account's, and what this one made is that account's too.
# Where the kernel gives no such namespace, the build runs as this account, saying so.
other=$(( $(id -u) == 4242 ? 4243 : 4242 ))
as_other=(unshare --user --map-user="$other" --map-group="$other")
if ! "${as_other[@]}" true 2>/dev/null; then
  echo "rebuild: this kernel gives no user namespace: the second build runs as this account"
  as_other=()
fi
if ! (umask 077 && cd "$clone" && "${as_other[@]}" bash scripts/package) >"$work/package.log" 2>&1; then
  echo "FAILED: rebuild: scripts/package in $clone (its output: $work/package.log)"
  tail -n 20 "$work/package.log"
  failed=1; summary; exit
fi

# The files of a package of the second build that hold that build's path, which the build was to
# map out: they differ from the first build's, and this names them where a byte dump does not.
holding_build_path() {  # holding_build_path <package>
  local unpacked=$work/unpacked
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  case $1 in
    *.deb) dpkg-deb -x "$1" "$unpacked" ;;
    *.zip) unzip -q "$1" -d "$unpacked" ;;
  esac
  grep -rlF -- "$clone" "$unpacked" | sed "s#^$unpacked/##" | paste -sd' ' -
}

again=$clone/build/packages
mapfile -t names < <( (cd "$packages" && find . -maxdepth 1 -type f -printf '%f\n'; cd "$again" && find . -maxdepth 1 -type f -printf '%f\n') |
                      LC_ALL=C sort -u)
for name in "${names[@]}"; do
  if [[ ! -f $packages/$name || ! -f $again/$name ]]; then
    failed=$((failed + 1)); echo "FAILED: rebuild: $name was made by one build only"
  elif cmp -s "$packages/$name" "$again/$name"; then
    passed=$((passed + 1)); echo "rebuild: $name identical"
  else
    failed=$((failed + 1)); echo "FAILED: rebuild: $name differs"
    if command -v diffoscope >/dev/null; then
      # The start of its report: the first differences tell where the rest comes from.
      diffoscope --no-progress --text - "$packages/$name" "$again/$name" 2>&1 | head -n 150
    else
      cmp "$packages/$name" "$again/$name"
    fi
  fi
  if [[ -f $again/$name && ( $name == *.deb || $name == *.zip ) ]]; then
    held=$(holding_build_path "$again/$name")
    if [[ -z $held ]]; then
      passed=$((passed + 1)); echo "rebuild: $name holds no build path"
    else
      failed=$((failed + 1)); echo "FAILED: rebuild: $name holds its build's path $clone in: $held"
    fi
  fi
done
# Two empty folders are no rebuild.
[[ $passed -gt 0 || $failed -gt 0 ]] || { failed=1; echo "FAILED: rebuild: $packages holds no packages"; }
summary
