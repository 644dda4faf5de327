#!/usr/bin/env bash
# Checks what scripts/package built: each architecture's Debian packages (amd64, arm64 and armhf
# unless named), prylctl's and the window's: their files, labels, dependencies and install script,
# lintian, hardening, man pages, completion, AppStream metadata, the desktop entry, the udev rule,
# and their installs by apt in fresh Debian 12 roots (kept in PRYL_LAB_ROOTS, or build/lab-roots);
# the ZIP's executables, their security flags and version resources, the setup program's version
# resource and manifest.
set -uo pipefail
packages=${1:?usage: check-packages.sh <folder with the .debs and the .zip> [Debian architecture...]}
top=$(cd "$(dirname "$0")/../.." && pwd)
rules=$top/contrib/70-pryl.rules readme=$top/README.md
passed=0 failed=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: ${label:-}$what"; fi
}

architectures=("${@:2}")
[ ${#architectures[@]} -gt 0 ] || architectures=(amd64 arm64 armhf)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zip=$(ls "$packages"/*.zip 2>/dev/null | head -n 1)
check "a ZIP was built" test -f "$zip"

# Names of packages that are Qt or X libraries, or the window's fonts: what a host without a
# desktop goes without.
desktop_packages='^(libqt|qt[0-9]|libx11|libxcb|libxkb|libxext|libxrender|libxi[0-9]|libxfixes|libxrandr|libxcursor|libgl|libegl|libopengl|libwayland|libdrm|libfontconfig|fonts-)'

# One architecture's Debian packages: the headless one (prylctl, the rule, the lab files) and the
# window's, which depends on it; their files, labels, dependencies and install scripts, lintian,
# hardening, man pages, completion and metadata. The packages are unpacked into one root, where
# the checks of a file find it whichever package holds it. A foreign architecture's programs run
# under qemu-user.
check_debian_packages() {  # check_debian_packages <Debian architecture> <.deb>...
  local arch=$1 work=$work/$1 label="$1: " triplet multiarch emulator=() machine deb package
  shift
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  mkdir -p "$work/run" "$work/control"
  declare -A debs=()
  for deb; do
    package=$(dpkg-deb -f "$deb" Package)
    debs[$package]=$deb
    check "$package is labelled $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
    dpkg-deb -x "$deb" "$work/root" 2>/dev/null
    dpkg-deb -e "$deb" "$work/control/$package" 2>/dev/null
    # Debian's own checks: lintian finds no error and no warning.
    tags=$(lintian "$deb" 2>/dev/null)
    check "lintian finds no error or warning in $package${tags:+: $tags}" test -z "$tags"
  done
  holder() {  # holder <file>: the package that holds it
    grep -lE "^[0-9a-f]{32}  $1\$" "$work"/control/*/md5sums 2>/dev/null | sed 's#/md5sums$##; s#.*/##'
  }
  field() { dpkg-deb -f "${debs[$1]}" "$2" 2>/dev/null; }  # field <package> <control field>
  relations() { field "$1" "$2" | tr ',' '\n' | sed 's/^ *//'; }  # relations <package> <field>: one a line
  depends() { relations "$1" Depends | sed 's/ .*//'; }  # depends <package>: the names
  local headless window
  headless=$(holder usr/bin/prylctl) window=$(holder usr/bin/PRYL_Controller_Application)
  check "prylctl and the window are in two packages (got '$headless' and '$window')" \
    bash -c "[ -n '$headless' ] && [ -n '$window' ] && [ '$headless' != '$window' ]"
  check "the window's package is pryl-controller" test "$window" = pryl-controller
  # The label is the programs' own architecture: ELF's machine and, for armhf, its float ABI.
  case $arch in
    amd64) machine='Machine: +Advanced Micro Devices X86-64' ;;
    arm64) machine='Machine: +AArch64' ;;
    armhf) machine='Flags: .*hard-float ABI' ;;
    *) machine="no machine known for $arch" ;;
  esac
  for program in PRYL_Controller_Application prylctl; do
    check "$program is built for $arch" bash -c "readelf -h '$work/root/usr/bin/$program' | grep -qE '$machine'"
  done
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    ln -s "$work/root/usr/bin/prylctl" "$work/run/prylctl"
  else
    emulator=("/usr/bin/qemu-$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)-static")
    printf '#!/bin/bash\nexec %q %q "$@"\n' "${emulator[0]}" "$work/root/usr/bin/prylctl" >"$work/run/prylctl"
    chmod +x "$work/run/prylctl"
  fi
  # Each file in the package it belongs to: what a host without a desktop needs in the headless
  # one, the window with what only it needs in the other.
  while read -r package file; do
    [ "$package" = headless ] && package=$headless
    check "$package holds /$file" eval '[ -s "$work/root/$file" ] && [ "$(holder "$file")" = "$package" ]'
  done <<FILES
headless usr/bin/prylctl
headless usr/share/man/man1/prylctl.1.gz
headless usr/share/bash-completion/completions/prylctl
headless usr/lib/udev/rules.d/70-pryl.rules
headless usr/share/pryl-controller/labgrid/pryl.py
headless usr/share/pryl-controller/labgrid/example-env.yaml
headless usr/share/pryl-controller/labgrid/example-remote-env.yaml
headless usr/share/pryl-controller/labgrid/example-exporter.yaml
headless usr/share/pryl-controller/pdudaemon/pdudaemon.conf
headless usr/lib/python3/dist-packages/pdudaemon_pryl.py
headless usr/lib/systemd/system/pdudaemon.service.d/pryl-controller.conf
headless usr/share/pryl-controller/lava/pryl-device.jinja2
headless usr/share/pryl-controller/labgrid/pryl-labgrid-exporter.service
headless usr/share/doc/$headless/copyright
pryl-controller usr/bin/PRYL_Controller_Application
pryl-controller usr/share/man/man1/PRYL_Controller_Application.1.gz
pryl-controller usr/share/applications/pryl-controller.desktop
pryl-controller usr/share/icons/hicolor/scalable/apps/pryl-controller.svg
pryl-controller usr/share/icons/hicolor/64x64/apps/pryl-controller.png
pryl-controller usr/share/metainfo/com.velthar.pryl_controller.metainfo.xml
pryl-controller usr/share/fontconfig/conf.avail/60-pryl-controller-tahoma.conf
pryl-controller usr/share/doc/pryl-controller/copyright
FILES
  check "the pdudaemon configuration is JSON" /usr/bin/python3 -m json.tool "$work/root/usr/share/pryl-controller/pdudaemon/pdudaemon.conf"
  # README's whole LAVA dictionary is the packaged one, but for the packaged file's comments.
  check "README's LAVA device dictionary is the packaged example" test \
    "$(awk '/^```jinja$/ { block = 1; text = ""; next } /^```$/ { if (text ~ /extends/) print text; block = 0 } block { text = text $0 "\n" }' "$readme")" = \
    "$(grep -v -e '^{#' -e '^   ' "$work/root/usr/share/pryl-controller/lava/pryl-device.jinja2")"
  check "labgrid's exporter reads the example exporter configuration" /usr/bin/python3 -c 'import sys
from labgrid.remote.config import ResourceConfig
sys.exit(not ResourceConfig(sys.argv[1]).data)' "$work/root/usr/share/pryl-controller/labgrid/example-exporter.yaml"
  # pdudaemon looks its drivers up by entry point: the package's must lead to the driver.
  check "pdudaemon's entry point pryl loads the package's driver" env PYTHONPATH="$work/root/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c 'import sys
from importlib.metadata import entry_points
found = list(entry_points().select(group="pdudaemon.driver", name="pryl"))
sys.exit(not (len(found) == 1 and found[0].load().accepts("pryl")))'
  # Without a prylctl setting the driver runs the package's own, never one the daemon's PATH finds.
  check "the driver's prylctl is the package's /usr/bin/prylctl, whatever PATH holds" env PATH=/nowhere \
    PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c 'import sys
from pdudaemon_pryl import PRYL
sys.exit(PRYL("pryl", {"serial": "PRYL000000001"}).prylctl != ["/usr/bin/prylctl", "--serial", "PRYL000000001"])'
  check "the program is executable" test -x "$work/root/usr/bin/PRYL_Controller_Application"
  depends_on() { [ -n "$1" ] && [ -n "$2" ] && depends "$1" | grep -qxF "$2"; }  # depends_on <package> <name>
  check "$headless's dependencies were computed (udev)" depends_on "$headless" libudev1
  check "the window's dependencies were computed (Qt)" depends_on "$window" libqt6widgets6
  # A host without a desktop installs the headless package without Qt, X or the window's fonts.
  local desktop
  desktop=$(depends "$headless" | grep -E "$desktop_packages" | xargs)
  check "$headless depends on no Qt or X library or font${desktop:+ (it does on: $desktop)}" test -z "$desktop"
  desktop=$(for library in $(readelf -d "$work/root/usr/bin/prylctl" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
              case $library in libQt* | libX* | libxcb* | libGL* | libEGL* | libwayland*) echo "$library" ;; esac
            done | xargs)
  check "prylctl loads no Qt or X library${desktop:+ (it does: $desktop)}" test -z "$desktop"
  # The window's package brings the headless one of its own build; the headless one takes over the
  # files of the single package of 1.0.
  local version
  version=$(field "$window" Version)
  check "the window's package depends on $headless (= $version)" \
    eval 'relations "$window" Depends | grep -qxF "$headless (= $version)"'
  check "$headless has the window's version" test "$(field "$headless" Version)" = "$version"
  for relation in Breaks Replaces; do
    check "$headless $relation pryl-controller (<< $version)" test "$(field "$headless" $relation)" = "pryl-controller (<< $version)"
  done
  # Each library the programs load comes from a package that the program's package depends on:
  # the package of that architecture that holds it (installed here with the cross-builds'
  # libraries).
  for program in PRYL_Controller_Application prylctl; do
    package=$(holder "usr/bin/$program")
    for library in $(readelf -d "$work/root/usr/bin/$program" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owner=$(dpkg -S "/lib/$multiarch/$library" "/usr/lib/$multiarch/$library" 2>/dev/null | sed -n '1s/[:,].*//p')
      check "$program's $library comes from a package $package depends on (${owner:-no package holds it})" \
        depends_on "$package" "$owner"
    done
  done
  for font in fonts-crosextra-carlito fonts-wine; do
    check "the window's package depends on $font" depends_on "$window" "$font"
  done
  fontconfig_file=usr/share/fontconfig/conf.avail/60-pryl-controller-tahoma.conf
  check "fontconfig reads the package's font file" \
    test "$(readlink "$work/root/etc/fonts/conf.d/60-pryl-controller-tahoma.conf")" = "/$fontconfig_file"
  printf '<fontconfig><include>/etc/fonts/fonts.conf</include><include>%s</include><cachedir>%s</cachedir></fontconfig>\n' \
    "$work/root/$fontconfig_file" "$work/fc-cache" >"$work/fonts.conf"
  check "with the package, Tahoma is Wine's Tahoma and no other Wine face is a font" bash -c "
    export FONTCONFIG_FILE='$work/fonts.conf'
    [ \"\$(fc-match -f '%{file}' Tahoma)\" = /usr/share/wine/fonts/tahoma.ttf ] &&
    [ \"\$(fc-list : file | grep -c /usr/share/wine/fonts/)\" -eq 2 ]"
  check "installing $headless reloads udev" grep -q "udevadm control --reload-rules" "$work/control/$headless/postinst"
  check "the desktop entry is valid" desktop-file-validate "$work/root/usr/share/applications/pryl-controller.desktop"

  # The programs are hardened.
  for program in PRYL_Controller_Application prylctl; do
    binary=$work/root/usr/bin/$program
    # Debian 12's C start files carry no control-flow marker (x86) and no BTI or PAC property
    # (arm64), so the linker gives the program none (the check hardening-check leaves out); the
    # compiler's landing pads and authenticated returns show the protection. hardening-check knows
    # x86's stack clash probes alone.
    unread='(ignored)'
    case $arch in amd64 | i386) ;; *) unread+='|^ Stack clash protection: unknown' ;; esac
    report=$(hardening-check --nocfprotection "$binary" 2>&1)
    missing=$(grep -E ': (no|unknown)' <<<"$report" | grep -vE "$unread" | xargs)
    check "$program is hardened${missing:+ (missing: $missing)}" \
      eval '[ -z "$missing" ] && grep -q "Position Independent Executable: yes" <<<"$report"'
    functions=$(readelf --debug-dump=frames "$binary" 2>/dev/null | grep -c FDE)
    case $arch in
      amd64) pads=endbr64 ;;
      i386) pads=endbr32 ;;
      arm64) pads='bti|paciasp' ;;
      *) pads="" ;;  # 32-bit ARM has no such instructions
    esac
    [ -z "$pads" ] || check "$program has control-flow landing pads ($pads)" bash -c "
      (( \$($triplet-objdump -d '$binary' | grep -cE '\\s($pads)\\b') * 2 > $functions ))"
    property=$(readelf -n "$binary" 2>/dev/null | sed -n 's/.*AArch64 feature: //p')
    [ -z "$property" ] || check "$program's property note names BTI and PAC (it names: $property)" \
      bash -c "grep -q BTI <<<'$property' && grep -q PAC <<<'$property'"
  done

  # The man pages render without warnings; prylctl's names each command of its --help.
  man1=$work/root/usr/share/man/man1
  for page in PRYL_Controller_Application prylctl; do
    check "the man page $page(1) is installed compressed" gzip -t "$man1/$page.1.gz"
    check "the man page $page(1) renders without warnings" bash -c \
      "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l '$man1/$page.1.gz' 2>&1 >/dev/null) && [ -z \"\$out\" ]"
  done
  commands=$("${emulator[@]}" "$work/root/usr/bin/prylctl" --help | awk '/^[A-Z].*:$/ { section = $0 } section == "Commands:" && /^  [^ ]/ { print $1 }')
  page=$(MANWIDTH=200 man -l "$man1/prylctl.1.gz" 2>/dev/null | sed -n '/^COMMANDS/,/^[A-Z]/p')
  check "prylctl --help lists commands" test -n "$commands"
  for command in $commands; do
    check "prylctl(1) describes the command $command" grep -qE "^ +$command( |$)" <<<"$page"
  done

  # The installed page names the lab pieces as README does and as the package holds them.
  check "prylctl(1) and README name the lab pieces that the tree holds (tests/packaging/lab_docs.py)" \
    python3 "$(dirname "$rules")/../tests/packaging/lab_docs.py" "$(dirname "$rules")/.." "$man1/prylctl.1.gz" \
    "${emulator[@]}" "$work/root/usr/bin/prylctl"

  # Completion: what bash offers after each line, from the packaged prylctl's own help.
  completion=$work/root/usr/share/bash-completion/completions/prylctl
  check "the completion registers for prylctl" bash -c "source '$completion' && complete -p prylctl | grep -q -- '-F _prylctl prylctl\$'"
  offered() {  # offered <line typed so far>: the words offered for its last word, sorted
    PATH=$work/run:$PATH bash -c '
      source "$1"; read -ra COMP_WORDS <<<"$2"; [[ $2 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _prylctl; printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$completion" "$1" </dev/null
  }
  got=$(offered "prylctl ")
  check "completing 'prylctl ' offers the commands of --help, got '$got'" test "$got" = "$(sort <<<"$commands" | xargs)"
  while IFS='|' read -r line expected; do
    got=$(offered "$line")
    check "completing '$line' offers '$expected', got '$got'" test "$got" = "$expected"
  done <<'CASES'
prylctl --|--help --json --version
prylctl --json o|off
prylctl select |1 2 3 4 5 6 7 8
prylctl select 3 |
prylctl cycle |1 2 3 4 5 6 7 8
prylctl cycle 3 --|--delay --device --help --json --serial --version --wait-port
prylctl cycle 3 --delay |
prylctl info --|--device --help --json --serial --version --wait-port
prylctl list --|--help --json --version --wait-port
prylctl wait --|--device --help --json --serial --timeout --version
prylctl off --wait-port |
prylctl --serial |
prylctl --device |
prylctl --serial PRYL000000001 s|select
prylctl info --serial PRYL000000001 --|--device --help --json --serial --version --wait-port
prylctl select 3 --device /dev/pryl/PRYL000000001 --|--device --help --json --serial --version --wait-port
CASES

  # AppStream: the metadata validates, names the desktop entry the package holds and offers the
  # program for the PRYL's USB IDs.
  metainfo=$work/root/usr/share/metainfo/com.velthar.pryl_controller.metainfo.xml
  check "the AppStream metadata validates" appstreamcli validate --no-net --strict "$metainfo"
  check "the AppStream metadata names the desktop entry" \
    grep -qF '<launchable type="desktop-id">pryl-controller.desktop</launchable>' "$metainfo"
  check "the AppStream metadata provides the PRYL's modalias" grep -qF '<modalias>usb:v7A3Ep4C19d*</modalias>' "$metainfo"

  # The maintainer scripts against a stand-in udevadm over three USB devices: the PRYL, another
  # product of its maker and another maker's device with the PRYL's product number. Like udevadm,
  # it ANDs matches on different attributes. Each case: script, argument, PRYL plugged in or not,
  # whether the rules are reloaded, the parents whose ttys are triggered.
  fake=$work/udevadm && mkdir -p "$fake"
  cat >"$fake/udevadm" <<'FAKE'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
case " $* " in *" --dry-run "*) ;; *) exit 0 ;; esac
vendor='*' product='*'
for arg; do
  case $arg in
    --attr-match=idVendor=*) vendor=${arg#*=*=} ;;
    --attr-match=idProduct=*) product=${arg#*=*=} ;;
  esac
done
printf '%s\n' "$USB_DEVICES" | while read -r path v p; do
  case $v in $vendor) case $p in $product) echo "$path" ;; esac ;; esac
done
FAKE
  chmod +x "$fake/udevadm"
  pryl=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
  devices="$pryl 7a3e 4c19
  /sys/devices/pci0000:00/0000:00:14.0/usb1/1-3 7a3e 0001
  /sys/devices/pci0000:00/0000:00:14.0/usb1/1-4 1234 4c19"
  while read -r script argument plugged reload parents; do
    log=$work/udevadm.log && : >"$log"
    usb=$devices
    [ "$plugged" = yes ] || usb=$(sed 1d <<<"$devices")
    PATH=$fake:$PATH UDEVADM_LOG=$log USB_DEVICES=$usb sh "$work/control/$headless/$script" "$argument" </dev/null
    reloaded=no && grep -qx "control --reload-rules" "$log" && reloaded=yes
    # Each trigger that is not a lookup: its subsystem and parents, or "all" without a parent match.
    triggered=$(grep '^trigger' "$log" | grep -v -- --dry-run | while read -r line; do
      [[ $line == *--subsystem-match=tty* && $line != *--property-match* ]] || { echo "wrong:$line"; continue; }
      grep -oE -- '--parent-match=[^ ]+' <<<"$line" | sed 's/--parent-match=//' | grep . || echo all
    done | xargs)
    [ "$parents" = - ] && parents=""
    check "$script $argument (PRYL plugged in: $plugged) reloads the rules: $reload" test "$reloaded" = "$reload"
    check "$script $argument (PRYL plugged in: $plugged) triggers the ttys below '$parents', got '$triggered'" \
      test "$triggered" = "$parents"
  done <<CASES
postinst configure yes yes $pryl
postinst configure no yes -
postinst abort-upgrade yes no -
postrm remove yes yes -
postrm purge yes yes -
postrm upgrade yes no -
CASES
}

for arch in "${architectures[@]}"; do
  debs=("$packages"/*_"$arch".deb)
  check "Debian packages were built for $arch" test -f "${debs[0]}"
  [ -f "${debs[0]}" ] && check_debian_packages "$arch" "${debs[@]}"
done
# Everything but the programs is the same in each architecture's package.
for arch in "${architectures[@]:1}"; do
  for control in "$work/${architectures[0]}"/control/*/; do
    package=$(basename "$control")
    check "$arch's $package holds the files of ${architectures[0]}'s, but for the programs" \
      diff <(grep -v ' usr/bin/' "$control/md5sums") <(grep -v ' usr/bin/' "$work/$arch/control/$package/md5sums")
  done
done

# The rule: each line a comment or key-operator-value pairs; it must come before 73-seat-late
# (which turns uaccess into access).
rule_lines() { sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$rules" | grep -v -E '^[[:space:]]*(#|$)'; }
pair='[A-Z_]+(\{[A-Za-z_]+\})?(==|!=|\+=|-=|=|:=)"[^"]*"'
rule_parses() { [ -z "$(rule_lines | grep -v -E "^[[:space:]]*$pair([[:space:]]*,[[:space:]]*$pair)*[[:space:]]*\$")" ]; }
check "every line of the rule parses" rule_parses
check "the rule sorts before 73-seat-late" bash -c "[[ \$(basename '$rules') < 73-seat-late.rules ]]"

# What the rule leaves on the PRYL's tty after an event, read as udev reads it: line by line, the
# assignments of each line whose matches all hold (a value's |-separated alternatives are
# patterns), = and := replacing what the key had, += adding, -= taking away. One KEY=value a line.
rule_leaves() {  # rule_leaves <event>
  local event=$1 line key op value subject matched applies pattern entry
  local -a state=() kept=() assignments=() alternatives=()
  while IFS= read -r line; do
    applies=yes assignments=()
    while [[ $line =~ ^[[:space:],]*([A-Z_]+(\{[A-Za-z_]+\})?)(==|!=|\+=|-=|:=|=)\"([^\"]*)\"(.*)$ ]]; do
      key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]} line=${BASH_REMATCH[5]}
      if [[ $op != "==" && $op != "!=" ]]; then
        assignments+=("$op $key=$value")
        continue
      fi
      case $key in
        ACTION) subject=$event ;;
        SUBSYSTEM) subject=tty ;;
        SUBSYSTEMS) subject=usb ;;
        'ENV{ID_VENDOR_ID}') subject=7a3e ;;
        'ENV{ID_MODEL_ID}') subject=4c19 ;;
        'ENV{ID_USB_DRIVER}') subject=cdc_acm ;;
        'ENV{ID_SERIAL_SHORT}') subject=PRYL000000001 ;;
        'ENV{ID_PATH}') subject=pci-0000:00:14.0-usb-0:2:1.0 ;;
        *) echo "the check knows no match on $key" >&2; return 1 ;;
      esac
      matched=no
      IFS='|' read -ra alternatives <<<"$value"
      for pattern in "${alternatives[@]}"; do
        # shellcheck disable=SC2053  # the value is a pattern
        [[ $subject == $pattern ]] && matched=yes
      done
      if [[ $op == "==" && $matched == no || $op == "!=" && $matched == yes ]]; then applies=no; fi
    done
    [ "$applies" = yes ] || continue
    for entry in "${assignments[@]}"; do
      op=${entry%% *} value=${entry#* } key=${value%%=*} kept=()
      for line in "${state[@]}"; do
        case $op in
          -=) [ "$line" = "$value" ] || kept+=("$line") ;;
          +=) kept+=("$line") ;;
          *) [[ $line == "$key="* ]] || kept+=("$line") ;;
        esac
      done
      [ "$op" = "-=" ] || kept+=("$value")
      state=("${kept[@]}")
    done
  done < <(rule_lines)
  printf '%s\n' "${state[@]}"
}
events="add change move bind unbind remove"
while IFS='|' read -r assignment expected; do
  # The state is read whole first: under pipefail a grep -q in a pipe fails the pipe when it stops
  # at its match while rule_leaves is still writing.
  on=$(for event in $events; do grep -qxF "$assignment" <<<"$(rule_leaves "$event")" && echo "$event"; done | xargs)
  check "the rule leaves $assignment on: $expected (got: $on)" test "$on" = "$expected"
done <<'ASSIGNMENTS'
TAG=uaccess|add change move bind unbind
ENV{ID_MM_DEVICE_IGNORE}=1|add change move bind unbind
SYMLINK=pryl/$env{ID_SERIAL_SHORT}|add change move bind unbind
SYMLINK=pryl/by-path/$env{ID_PATH}|add change move bind unbind
RUN=/usr/bin/stty -F /dev/%k 115200 cs8 -parenb|add
ASSIGNMENTS

# ---- The packages in a fresh Debian 12 root of each architecture (tests/support/debian-arch-root.sh
# bare), by apt as a user installs them, with Recommends as apt has them by default: the headless
# package alone brings no Qt, X library or font and works; both install together; and on this
# machine's architecture, over the single package of 1.0 (built from its last commit), this
# build's packages take its files over, the rule and the lab files among them, with apt alone.
# What each brings from the archive is printed. A foreign architecture's root runs under qemu-user,
# where the window's package is resolved but not unpacked: installed.sh and the USB guest install
# both there.
roots=${PRYL_LAB_ROOTS:-$top/build/lab-roots}
single_commit=6474612
native=$(dpkg --print-architecture)
in_root() {  # in_root <root> <command...>
  chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${@:2}"
}
apt_install() { in_root "$1" apt-get install -y -q "${@:2}" >>"$1.log" 2>&1; }  # apt_install <root> <package...>
copy_root() { rm -rf --one-file-system "$2" && cp -a "$1" "$2"; }  # copy_root <from> <to>
# The packages apt would install from the archive for these, and their download.
brings() {  # brings <root> <package...>
  local count bytes
  count=$(in_root "$1" apt-get install -s "${@:2}" 2>/dev/null | grep -c '^Inst ')
  bytes=$(in_root "$1" apt-get install --print-uris -qq "${@:2}" 2>/dev/null | grep -v "^'file:" | awk '{ s += $3 } END { print s + 0 }')
  echo "$count to install ($((count - $# + 1)) from the archive), $(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }') to download"
}
# What of the desktop a root holds: its installed packages that are Qt or X libraries or fonts.
desktop_in() { in_root "$1" dpkg-query -W -f '${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | grep -E "$desktop_packages" | xargs; }
# The single package of 1.0, built once from its commit in a clone of its own.
single_package() {
  local folder=$roots/single-$single_commit
  if [ ! -f "$folder/done" ]; then
    rm -rf "$folder" && mkdir -p "$folder/source" &&
      git -C "$top" archive "$single_commit" | tar -x -C "$folder/source" &&
      (cd "$folder/source" && bash scripts/package "$native") >"$folder/log" 2>&1 && touch "$folder/done" || return 1
  fi
  ls "$folder"/source/build/packages/pryl-controller_*_"$native".deb
}

check_installs() {  # check_installs <Debian architecture> <.deb>...
  local arch=$1 label="$1 on Debian 12: " base=$work/$1/fresh headless window deb names=() line
  shift
  check "a fresh root" bash "$top/tests/support/debian-arch-root.sh" "$roots" "$arch" bare || return
  copy_root "$roots/bookworm-$arch-bare" "$base"
  cp /etc/resolv.conf "$base/etc/resolv.conf"
  mkdir -p "$base/tmp/packages"
  cp "$@" "$base/tmp/packages/"
  # What each brings is measured with nothing in apt's cache.
  in_root "$base" sh -c 'apt-get clean && apt-get update -q' >"$base.log" 2>&1
  for deb; do
    names+=("/tmp/packages/$(basename "$deb")")
    case $(dpkg-deb -f "$deb" Package) in pryl-controller) window=/tmp/packages/$(basename "$deb") ;; *) headless=/tmp/packages/$(basename "$deb") ;; esac
  done
  check "apt would install both packages together" in_root "$base" apt-get install -s -q "${names[@]}"
  line=$(brings "$base" "$headless")
  echo "measured: $arch, Debian 12, $(basename "$headless") alone: $line"
  line=$(brings "$base" "${names[@]}")
  echo "measured: $arch, Debian 12, $(basename "$headless") and $(basename "$window"): $line"
  # The installs take what they can from this machine's own apt cache (linked: one file system).
  [ "$arch" = "$native" ] &&
    cp -l /var/cache/apt/archives/*_{all,"$arch"}.deb "$base/var/cache/apt/archives/" 2>/dev/null

  # Alone: the headless package installed, prylctl runs, the rule is there, nothing of a desktop.
  copy_root "$base" "$work/$arch/alone"
  check "apt installs $(basename "$headless") alone" apt_install "$work/$arch/alone" "$headless"
  local desktop
  desktop=$(desktop_in "$work/$arch/alone")
  check "with $(basename "$headless") alone, no Qt or X library or font is installed${desktop:+ (installed: $desktop)}" test -z "$desktop"
  check "prylctl runs there" eval '[ "$(in_root "$work/$arch/alone" prylctl --version)" = "prylctl $(dpkg-deb -f "$base$headless" Version | sed "s/+.*//")" ]'
  check "the rule is there" cmp "$rules" "$work/$arch/alone/usr/lib/udev/rules.d/70-pryl.rules"
  rm -rf --one-file-system "$work/$arch/alone"
  [ "$arch" = "$native" ] || return 0

  # Together, installed: both programs run.
  copy_root "$base" "$work/$arch/together"
  check "apt installs both packages together" apt_install "$work/$arch/together" "${names[@]}"
  check "the window program runs there (its --version, without a display)" \
    eval 'in_root "$work/$arch/together" PRYL_Controller_Application --version | grep -q "^PRYL_Controller_Application "'

  # Over the single package of 1.0, with pdudaemon for the lab files: both packages, or the
  # headless one alone, which takes the place of the single package (apt removes it).
  local single
  # A clone without that commit (a shallow one, as some CI services make) cannot build it: the
  # change from 1.0 goes unchecked there, and the output says so.
  if ! git -C "$top" cat-file -e "$single_commit^{commit}" 2>/dev/null; then
    echo "skip ${label}the change from the single package of 1.0: commit $single_commit is not in this clone (fetch it, or clone without --depth)"
    return 0
  fi
  single=$(single_package)
  check "the single package of 1.0 was built from its commit $single_commit (${single:-see $roots/single-$single_commit/log})" test -f "$single"
  [ -f "$single" ] || return 0
  cp "$single" "$base/tmp/"
  rm -rf --one-file-system "$work/$arch/together"
  check "apt installs the single package of 1.0, and pdudaemon" apt_install "$base" "/tmp/$(basename "$single")" pdudaemon
  local upgrade
  for upgrade in both alone; do
    local root=$work/$arch/upgrade-$upgrade wanted=("${names[@]}") package
    [ $upgrade = alone ] && wanted=("$headless")
    copy_root "$base" "$root"
    check "from 1.0, apt installs ${wanted[*]##*/}" apt_install "$root" "${wanted[@]}"
    check "from 1.0 to ${wanted[*]##*/}: the rule is there, prylctl's" \
      eval 'cmp "$rules" "$root/usr/lib/udev/rules.d/70-pryl.rules" && in_root "$root" dpkg -S /usr/lib/udev/rules.d/70-pryl.rules | grep -q "^prylctl: "'
    for package in $(for deb in "${wanted[@]}"; do dpkg-deb -f "$base$deb" Package; done); do
      check "from 1.0 to ${wanted[*]##*/}: every file of $package is as it ships it" in_root "$root" dpkg --verify "$package"
    done
    [ $upgrade = alone ] && check "from 1.0 to ${wanted[*]##*/}: apt removed the single package" \
      eval '! in_root "$root" dpkg-query -W -f "\${db:Status-Status}" pryl-controller | grep -qx installed'
    check "from 1.0 to ${wanted[*]##*/}: pdudaemon's entry point pryl loads the driver" in_root "$root" python3 -c 'import sys
from importlib.metadata import entry_points
found = list(entry_points().select(group="pdudaemon.driver", name="pryl"))
sys.exit(not (len(found) == 1 and found[0].load().accepts("pryl")))'
    check "from 1.0 to ${wanted[*]##*/}: the labgrid module is there" test -s "$root/usr/share/pryl-controller/labgrid/pryl.py"
    rm -rf --one-file-system "$root"
  done
}
for arch in "${architectures[@]}"; do
  debs=("$packages"/*_"$arch".deb)
  [ -f "${debs[0]}" ] && check_installs "$arch" "${debs[@]}"
done

# A Windows executable imports libraries of the system only, which Windows takes from its own
# folder, never one that could be put beside it.
check_system_imports() {  # check_system_imports <what> <file>
  local imports
  imports=$(objdump -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
            grep -vxE '(kernel32|user32|gdi32|advapi32|comctl32|shell32|ole32|msvcrt)\.dll' | paste -sd' ')
  check "$1 imports only system libraries${imports:+ (also: $imports)}" test -z "$imports"
}

unzip -q -o "$zip" -d "$work/zip" 2>/dev/null
for exe in PRYL_Controller_Application.exe prylctl.exe; do
  found=$(find "$work/zip" -name "$exe" | head -n 1)
  check "the ZIP holds $exe" test -s "$found"
  versions=$(strings -n 3 -el "$found" 2>/dev/null)
  # Windows' address space layout randomisation and no-execute data.
  for flag in DYNAMIC_BASE NX_COMPAT; do
    check "$exe is built with $flag" bash -c "objdump -p '$found' | grep -qw $flag"
  done
  check_system_imports "$exe" "$found"
  for text in "Velthar Technologies" "PRYL Controller" "1.0"; do
    check "$exe's version resource has $text" grep -qxF "$text" <<<"$versions"
  done
done
check "the program's resource describes it" grep -qxF "PRYL Controller" <<<"$(strings -n 3 -el "$(find "$work/zip" -name PRYL_Controller_Application.exe)")"
check "prylctl's resource describes it" grep -qxF "PRYL command line tool" <<<"$(strings -n 3 -el "$(find "$work/zip" -name prylctl.exe)")"

# The setup program; what it installs is checked under Wine (tests/wine/installer.sh).
setup=$(ls "$packages"/*-setup.exe 2>/dev/null | head -n 1)
check "a setup program was built" test -f "$setup"
versions=$(strings -n 3 -el "$setup" 2>/dev/null)
for text in "Velthar Technologies" "PRYL Controller" "1.0"; do
  check "the setup program's version resource has $text" grep -qxF "$text" <<<"$versions"
done
check_system_imports "the setup program" "$setup"
check "the setup program asks for administrator rights" \
  grep -qF 'requestedExecutionLevel level="requireAdministrator"' <<<"$(strings "$setup" 2>/dev/null)"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
