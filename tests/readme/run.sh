#!/usr/bin/env bash
# README's commands as a new user runs them. The lines of "Building by hand" are read from
# README.md itself and run in a fresh clone of this tree (its tracked files as they are now, edits
# included), in a fresh Debian root of this machine's release that holds only the packages that
# section names (mmdebstrap, from the archive this machine's apt uses); the demo's preset is
# configured first, as scripts/demo leaves it. Each ctest must find tests and pass them all; each
# path README names in a build tree must be there afterwards, in that tree or, for a tree these
# lines do not make, in theirs of the same toolchain. Across README: a preset built or tested is
# configured first in the same lines, every Debian package is named by its path in PACKAGES,
# where it is, and the Layout table has a row for each folder of the tree.
# Usage: run.sh PACKAGES WORK   (PACKAGES: what scripts/package made; WORK is emptied)
set -uo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 PACKAGES WORK" >&2; exit 2; }
top=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
root=$work/root
readme=$top/README.md
jobs=${PRYL_JOBS:-$(nproc)}
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }
check() {  # check <what> <command...>
  if "${@:2}"; then ok "$1"; else fail "$1"; fi
}
summary() { echo "README: $passed passed, $failed failed"; [[ $failed -eq 0 ]]; }

# ---- README as text
by_hand=$(awk '/^## Building by hand/ { inside = 1; next } /^## / { inside = 0 } inside' "$readme")
# The section's commands: its indented lines, in order, a line ending in \ joined to the next;
# apt's lines name the packages instead.
mapfile -t commands < <(sed -n 's/^    \(.*[^ ]\) *$/\1/p' <<<"$by_hand" |
  awk '/\\$/ { sub(/\\$/, ""); held = held $0; next } { print held $0; held = "" }')
names=() runs=()
for line in "${commands[@]}"; do
  if [[ $line =~ ^(sudo\ )?apt(-get)?\ install\ (.*)$ ]]; then
    for word in ${BASH_REMATCH[3]}; do [[ $word == -* ]] || names+=("$word"); done
  else
    runs+=("${line#sudo }")
  fi
done
tables=$(grep '^|' <<<"$by_hand" | grep -c '`build/')
check "\"Building by hand\" names packages (${#names[@]}), commands (${#runs[@]}) and where programs land ($tables)" \
  [ ${#names[@]} -gt 0 -a ${#runs[@]} -gt 0 -a "$tables" -gt 0 ]
# Every file README names in a build tree, build/<preset>/<file>, anywhere in it.
mapfile -t made < <(grep -o 'build/[A-Za-z0-9_.-]*/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$readme" | grep -v '^build/packages/' | sort -u)

# The toolchain file a configure preset builds with, through what it inherits ("native" for
# none; nothing for no such preset): trees of one toolchain hold the same files in one place.
toolchain() {
  python3 -c '
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
def toolchain(name):
    preset = presets[name]
    if "toolchainFile" in preset:
        return preset["toolchainFile"]
    inherits = preset.get("inherits", [])
    for parent in [inherits] if isinstance(inherits, str) else inherits:
        if toolchain(parent) != "native":
            return toolchain(parent)
    return "native"
print(toolchain(sys.argv[2]) if sys.argv[2] in presets else "")' "$top/CMakePresets.json" "$1"
}

# Each folder of the tree, two levels deep, has a row of its own in the Layout table.
layout=$(awk '/^## Layout/ { inside = 1; next } /^## / { inside = 0 } inside' "$readme")
missing=$(git -C "$top" ls-files | awk -F/ 'NF > 1 { print $1 } NF > 2 { print $1 "/" $2 }' | sort -u |
  while read -r folder; do grep -qF "\`$folder/\`" <<<"$layout" || echo "$folder/"; done | paste -sd' ' -)
check "README's Layout table has a row for each folder${missing:+ (none for $missing)}" [ -z "$missing" ]

# Every preset that a line of README builds or tests is one of CMakePresets.json's, configured
# before it in the same paragraph or block of lines (a fresh clone has no build tree yet).
presets=$(awk -v RS= '{
  text = $0
  while (match(text, /(cmake --build|ctest|cmake) --preset [A-Za-z0-9_.-]+/)) {
    found = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH)
    preset = found; sub(/.* /, "", preset); use = found; sub(/ --preset.*/, "", use)
    print preset "\t" use "\t" (use == "cmake" || configured[preset] ? "configured" : "unconfigured")
    if (use == "cmake") configured[preset] = 1
  }
  delete configured
}' "$readme")
wrong=0
while IFS=$'\t' read -r preset use state; do
  wrong=$((wrong + 1))
  if ! grep -q "\"name\": \"$preset\"" "$top/CMakePresets.json"; then
    fail "README's \`$use --preset $preset\`: CMakePresets.json has no such preset"
  elif [[ $state == unconfigured ]]; then
    fail "README's \`$use --preset $preset\` does not follow \`cmake --preset $preset\` in the same lines"
  else
    wrong=$((wrong - 1))
  fi
done <<<"$presets"
[[ $wrong -gt 0 ]] || ok "README's $(wc -l <<<"$presets") uses of presets name presets there are, each configured first"

# One path for each package, everywhere: where scripts/package puts it.
mapfile -t debs < <(grep -o '[^ `(]*[A-Za-z0-9_]\.deb\b' "$readme" | sed 's#^\./##' | sort -u)
for deb in "${debs[@]}"; do
  if [[ $deb =~ ^build/packages/[^/]+$ ]]; then
    check "README's $deb is a package scripts/package made" [ -f "$packages/$(basename "$deb")" ]
  else
    fail "README names a package as $deb, not by its path in build/packages/"
  fi
done
mapfile -t others < <(grep -o 'build/packages/[A-Za-z0-9._+-]*[A-Za-z0-9]' "$readme" | grep -v '\.deb$' | sort -u)
for file in "${others[@]}"; do
  check "README's $file is there after scripts/package" [ -f "$packages/${file#build/packages/}" ]
done

# ---- A fresh clone in a fresh root
umount_all() { umount -R "$root/dev" "$root/proc" "$root/sys" 2>/dev/null || true; }
trap umount_all EXIT
umount_all
# Never remove below a file system of the host that a run left bound in the root.
for dir in dev proc sys; do
  if mountpoint -q "$root/$dir" 2>/dev/null; then fail "$root/$dir is still mounted"; summary; exit; fi
done
rm -rf --one-file-system "$work"
mkdir -p "$work"
. "$top/tests/support/archive.sh"
mirror=$(archive_uri) || { fail "no archive to make the root from"; summary; exit; }
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# Packages of another architecture (name:arch) bring it into the root.
architectures=$(printf '%s\n' "${names[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u | paste -sd, -)
include=$(printf '%s\n' "${names[@]}" | paste -sd, -)
if mmdebstrap --quiet --variant=apt --architectures="$(dpkg --print-architecture)${architectures:+,$architectures}" \
     --include="$include" "$codename" "$root" "deb $mirror $codename main" >"$work/mmdebstrap.log" 2>&1 </dev/null; then
  ok "a fresh $codename root with README's ${#names[@]} packages, from $mirror"
else
  tail -n 20 "$work/mmdebstrap.log"
  fail "mmdebstrap could not make a $codename root with README's packages: ${names[*]}"
  summary; exit
fi

# The tree's edits as a commit of their own (in no branch), which the clone checks out.
commit=$(git -C "$top" -c user.name=README -c user.email=readme@localhost stash create)
commit=${commit:-$(git -C "$top" rev-parse HEAD)}
clone=$root/root/src
if git clone -q --no-checkout "$top" "$clone" && git -C "$clone" checkout -q --detach "$commit"; then
  ok "a fresh clone of the tree ($(git -C "$top" rev-parse --short HEAD), with its edits)"
else
  fail "git could not clone the tree"; summary; exit
fi

mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
in_clone() {  # in_clone <log> <command line>
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
    CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" \
    bash -c "cd /root/src && $2" >"$1" 2>&1 </dev/null
}

# scripts/demo's tree: the demo's preset configured, its tests off.
check "the demo's preset configures (scripts/demo's cmake --preset linux)" in_clone "$work/demo.log" "cmake --preset linux"

step=0
for line in "${runs[@]}"; do
  step=$((step + 1))
  log=$work/step-$step.log
  if ! in_clone "$log" "$line"; then
    tail -n 30 "$log"
    fail "\`$line\` failed (the whole output: $log)"
    continue
  fi
  if [[ $line == ctest* ]]; then
    result=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [[ $result =~ ^100%\ tests\ passed,\ 0\ tests\ failed\ out\ of\ ([1-9][0-9]*)$ ]]; then
      ok "\`$line\` found ${BASH_REMATCH[1]} tests and passed them all"
    else
      tail -n 30 "$log"
      fail "\`$line\` did not find tests and pass them all: ${result:-$(grep -m1 'No tests were found' "$log" || echo 'no summary')}"
    fi
  else
    ok "\`$line\`"
  fi
done

# The trees these lines made, by toolchain.
declare -A made_by
for line in "${runs[@]}"; do
  [[ $line =~ ^cmake\ --preset\ ([A-Za-z0-9_.-]+)$ ]] || continue
  made_by[$(toolchain "${BASH_REMATCH[1]}")]+=" build/${BASH_REMATCH[1]}"
done
for path in "${made[@]}"; do
  tree=${path#build/} tree=build/${tree%%/*} file=${path#build/*/}
  if [[ " ${made_by[*]} " == *" $tree "* ]]; then
    check "README's $path is there" [ -f "$clone/$path" ]
    continue
  fi
  kind=$(toolchain "${tree#build/}")
  found=""
  for other in ${made_by[$kind]:-}; do [[ -f $clone/$other/$file ]] && found=$other; done
  if [[ -z $kind ]]; then
    fail "README's $path: no preset ${tree#build/} makes $tree"
  elif [[ -n $found ]]; then
    ok "README's $path: $file is in $found, made by the same toolchain"
  else
    fail "README's $path: no tree of the same toolchain that these lines made (${made_by[$kind]:-none}) has $file"
  fi
done

if summary; then
  umount_all
  rm -rf --one-file-system "$root"
  exit 0
fi
exit 1
