#!/bin/bash
# The setup program under Wine, in a prefix of this test's own (WINEPREFIX, made afresh, since
# installing changes the machine's part of it): a silent install, the installed programs against a
# simulated PRYL on a COM port, a second install while the program runs, a newer version's over it,
# one that the program does not give way to, one while prylctl runs, an uninstall that the program
# does not give way to, one that cannot remove a file another program holds, and a silent
# uninstall that leaves a foreign file in the program's folder
# and otherwise the prefix's files and registry as they were before. Then what a folder of one's
# own asks for: /D= that is no full path or a drive's or share's root refused, which folders the
# setup takes and how it makes them, folders above that others may change, other programs at the
# folder, an installed copy whose folder others may change, nothing run from the installed folder,
# and libraries planted beside the setup program and the uninstaller never loaded.
#
#   installer.sh <setup.exe> <newer-setup.exe> <pryl-wine-driver.exe> <pryl-sim> <record-command-line.exe>
#                <library.dll> <file-security.exe> <folder-rival.exe>
# (a program that records its command line, planted as an uninstaller; a library that leaves
# loaded.txt or release.txt beside itself when it is loaded; one that sets access lists;
# and one that holds a file or folder, or makes a folder, see folder_rival.cpp)
set -u

me=installer.sh
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
serial=PRYL000000001
product="PRYL Controller"
folder="C:\\Program Files\\$product"
program="$folder\\PRYL_Controller_Application.exe"
prylctl="$folder\\prylctl.exe"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"

failed=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; return 1; fi
}

# Run by with-simulator.sh: the installed program reaches the PRYL on PRYL_COM_PORT, and is closed
# by a second install that runs meanwhile. Prints the driver's lines and this part's checks.
if [ "${1:-}" = "--with-device" ]; then
  setup=$2 driver=$3
  bash "$here/../support/wine-device-list.sh" "USB\\VID_7A3E&PID_4C19\\$serial" "$PRYL_COM_PORT" || exit 1
  # prylctl first: on Windows, a port the program holds is in use for every other program.
  check "the installed prylctl reads the PRYL" \
    bash -c 'wine "$1" --json info | grep -qF "\"serial\": \"$2\""' _ "$prylctl" "$serial"
  out=$(mktemp) || exit 1
  trap 'rm -f "$out"' EXIT
  wine "$driver" "$program" "status=Searching for PRYL..." "status=Connected to PRYL." exit=0 >"$out" 2>&1 &
  driver_pid=$!
  driver_said() { tr -d '\r' <"$out" | grep -qxF "$1"; }
  for _ in $(seq 600); do
    grep -q -e "^ok   status=Connected" -e "^FAIL" "$out" && break
    sleep 0.1
  done
  check "the installed program connects" driver_said "ok   status=Connected to PRYL."
  wine "$setup" /S
  check "a second install while the program runs succeeds" test $? -eq 0
  wait "$driver_pid"
  check "the second install closed the running program" driver_said "ok   exit=0"
  sed 's/^/  driver: /' "$out"
  exit "$failed"
fi

if [ $# -ne 8 ]; then
  echo "usage: $me <setup.exe> <newer-setup.exe> <pryl-wine-driver.exe> <pryl-sim> <record-command-line.exe>" \
       "<library.dll> <file-security.exe> <folder-rival.exe>" >&2
  exit 2
fi
: "${WINEPREFIX:?}"
setup=$(realpath -- "$1") newer=$(realpath -- "$2") driver=$(realpath -- "$3") sim=$(realpath -- "$4")
recorder=$(realpath -- "$5") library=$(realpath -- "$6") file_security=$(realpath -- "$7")
rival=$(realpath -- "$8")

if [ -z "${PRYL_INSTALLER_ON_DISPLAY:-}" ]; then
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
  PRYL_INSTALLER_ON_DISPLAY=1 exec "$here/with-wine-display.sh" "$self" "$@"
fi

unix_path() { winepath -u "$1" 2>/dev/null; }
# The uninstall entry's values as `reg query` prints them, and one of them.
read_entry() { entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r'); }
entry_value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$entry"; }
# When each installed file (in $1, or Program Files) was last written (its status change, to the
# nanosecond).
written() { stat -c '%n|%.9Z' "${1:-$folder_unix}"/*; }
# The prefix's files outside Windows' own folder.
prefix_files() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print | sort); }
entries_named_pryl() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -c "^ *DisplayName *REG_SZ *$product\$"
}

files_before=$(prefix_files)
folder_unix=$(unix_path "$folder")
shortcut_unix="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product.lnk"

wine "$setup" /S
check "the silent install succeeds" test $? -eq 0
for file in PRYL_Controller_Application.exe prylctl.exe uninstall-pryl-controller.exe; do
  check "Program Files holds $file" test -s "$folder_unix/$file"
done
check "the Start menu for all users has the entry" test -s "$shortcut_unix"
check "the entry starts the program" bash -c 'strings "$1" | grep -qxF "$2"' _ "$shortcut_unix" "$program"

read_entry
while IFS='|' read -r name expected; do
  actual=$(entry_value "$name")
  check "uninstall entry $name is $expected (is $actual)" test "$actual" = "$expected"
done <<TABLE
DisplayName|$product
DisplayVersion|1.0
Publisher|Velthar Technologies
DisplayIcon|$program,0
InstallLocation|$folder
UninstallString|"$folder\\uninstall-pryl-controller.exe"
QuietUninstallString|"$folder\\uninstall-pryl-controller.exe" /S
VersionMajor|0x1
VersionMinor|0x0
NoModify|0x1
NoRepair|0x1
TABLE
size=$(($(entry_value EstimatedSize)))
bytes=$(cat "$folder_unix"/* | wc -c)
check "EstimatedSize is the folder's size in KB ($size KB for $bytes bytes)" \
  test $((size - bytes / 1024)) -ge -1 -a $((size - bytes / 1024)) -le 1

first=$(written)
"$here/../support/with-simulator.sh" "$sim" -- "$self" --with-device "$setup" "$driver"
check "the program and a second install with a PRYL on a COM port" test $? -eq 0
bash "$here/../support/wine-device-list.sh"
check "after the second install, one entry is listed" test "$(entries_named_pryl)" = 1
second=$(written)
check "the second install wrote every file anew" \
  test -n "$second" -a "$(cut -d'|' -f1 <<<"$second")" = "$(cut -d'|' -f1 <<<"$first")" \
    -a -z "$(comm -12 <(echo "$first") <(echo "$second"))" ||
  printf '  %s\n' "written before:" "$first" "written after:" "$second"

# The newer version, as its version resource names it.
newer_version=$(strings -n 3 -el "$newer" | grep -m 1 -xE '[0-9]+\.[0-9]+')
wine "$newer" /S
check "an install of version $newer_version over it succeeds" test $? -eq 0
read_entry
check "after it, one entry is listed" test "$(entries_named_pryl)" = 1
check "the entry names version $newer_version" test "$(entry_value DisplayVersion)" = "$newer_version"
installed=$(written)

# Without a device the program waits in its message box and does not close when asked: a silent
# setup or uninstall ($1, run by the other arguments) gives up and leaves the installed copy as it is.
# One look: xdotool ends with an X error when a window it lists is destroyed before it reads that
# window's name, which Wine's windows of a starting program are; the next look is a new one.
box_there() { xdotool search --pid "$1" --name '^PRYL_Controller_Application$' >/dev/null 2>&1; }
# Looks until the box is there or the program has ended (the bound only keeps a broken start from
# holding the suite).
box_shown() {
  local _
  for _ in $(seq 3000); do
    box_there "$1" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
gives_up_while_the_program_waits() {
  local who=$1 stuck
  shift
  wine "$program" &
  stuck=$!
  check "the program without a device shows its message box" box_shown "$stuck"
  "$@"
  check "a $who the program does not give way to ends with 2" test $? -eq 2
  check "the program that did not close still runs" kill -0 "$stuck"
  kill "$stuck" && wait "$stuck"
  check "the $who that gave up changed no file" test "$(written)" = "$installed"
  check "after the $who gave up, the Start menu entry stays" test -s "$shortcut_unix"
  check "after the $who gave up, one entry is listed" test "$(entries_named_pryl)" = 1
}
gives_up_while_the_program_waits setup wine "$setup" /S

# prylctl running from the installed folder holds its file: a silent setup gives up, writing nothing.
wine "$prylctl" wait --timeout 300 >/dev/null 2>&1 &
waiting=$!
# Once Wine has loaded it, the process is named by the program's Windows path.
prylctl_runs() { [ "$(tr '\0' '\n' <"/proc/$waiting/cmdline" 2>/dev/null | head -n 1)" = "$prylctl" ]; }
runs_within() { local _; for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }
check "prylctl wait runs from the installed folder" runs_within prylctl_runs
wine "$setup" /S
check "a setup while prylctl runs ends with 2" test $? -eq 2
check "the setup that met prylctl wrote no file" test "$(written)" = "$installed"
kill "$waiting" && wait "$waiting"

# An uninstall run in place (_?=, so that its exit status is its own). _?= takes the rest of the
# command line unquoted, so the folder goes by its short name.
short_folder=$(winepath -s "$folder" 2>/dev/null)
gives_up_while_the_program_waits uninstall wine "$short_folder\\uninstall-pryl-controller.exe" /S "_?=$short_folder"

# A file of the installed copy that another program holds without delete sharing, which the
# uninstall's look for running programs lets pass, stays: the uninstall ends with 2 and keeps its
# uninstaller and both entries, so that it can be run again.
held_log=$WINEPREFIX/held.txt
wine "$rival" hold "$prylctl" >"$held_log" 2>&1 &
holder=$!
check "another program holds prylctl.exe without delete sharing" runs_within grep -q ready "$held_log"
wine "$short_folder\\uninstall-pryl-controller.exe" /S "_?=$short_folder"
check "an uninstall that cannot remove a held file ends with 2 (ended with $?)" test $? -eq 2
check "the held file stays" test -e "$folder_unix/prylctl.exe"
check "the uninstaller stays, to be run again" test -s "$folder_unix/uninstall-pryl-controller.exe"
check "the uninstall entry stays" test "$(entries_named_pryl)" = 1
check "the Start menu entry stays" test -s "$shortcut_unix"
kill "$holder" && wait "$holder"

# A file someone else put into the program's folder survives the uninstall, and so its folder.
echo "my notes" >"$folder_unix/notes.txt"

# The uninstaller copies itself to a temporary folder, starts that copy and returns: the prefix's
# processes ending is the copy's end. The copy's folder goes at the next start of Windows, which
# wineboot -r is.
wine "${folder}\\uninstall-pryl-controller.exe" /S
check "the silent uninstall starts" test $? -eq 0
timeout 120 wineserver -w
check "the program's files are gone" test -z "$(cd "$folder_unix" && ls -A | grep -vxF notes.txt)"
check "the foreign file in the program's folder stays" test "$(cat "$folder_unix/notes.txt")" = "my notes"
rm -r "$folder_unix"
check "the Start menu entry is gone" test ! -e "$shortcut_unix"
check "the uninstall entry is gone" test "$(entries_named_pryl)" = 0
wineboot -r && timeout 120 wineserver -w
files_after=$(prefix_files)
check "after a restart, the prefix holds the files it held before" test "$files_before" = "$files_after" ||
  diff <(echo "$files_before") <(echo "$files_after")
# The server has written the registry to its files.
check "the registry names neither the product nor its maker" \
  bash -c '! grep -qiE "PRYL Controller|Velthar|prylctl|uninstall-pryl-controller\.exe" "$1/system.reg" "$1/user.reg"' _ "$WINEPREFIX"

# ---- A folder of one's own
# /D= and _?= take the rest of the command line, spaces and all, unquoted: they are given as from
# a command prompt, in the folder that holds the program.
from_prompt() {  # from_prompt <folder> <program> <arguments...>
  local folder=$1; shift
  wine cmd /c "cd /d $folder && $*" </dev/null
}
setup_folder=$(winepath -w "$(dirname "$setup")" 2>/dev/null) setup_name=$(basename "$setup")
# /D= takes a full path below a drive's root or a share; anything else ends the setup with 2 and a
# message on standard error, before anything is written.
while IFS='|' read -r given said; do
  from_prompt "$setup_folder" "$setup_name" /S "/D=$given" >/dev/null 2>"$WINEPREFIX/refusal.txt"
  code=$?
  message=$(tr -d '\r' <"$WINEPREFIX/refusal.txt")
  check "/D=$given is refused with 2 (ended with $code)" test "$code" -eq 2
  check "/D=$given is refused saying so: $message" grep -qF "$said" <<<"$message"
done <<TABLE
Tools\\$product|is not a full path
C:\\|is the root folder of a drive
D:|is the root folder of a drive
C:Tools|is not a full path
\\\\server\\share|is the root folder of a share
\\\\server\\share\\|is the root folder of a share
\\\\?\\C:\\Tools\\$product|is a device path
C:\\No such folder\\$product|does not exist
TABLE
check "a refused /D= installed nothing" test "$(entries_named_pryl)" = 0

# Wine keeps no access list of its own: it reads and sets the Unix owner and mode as one (owner the
# account Wine runs as, or another one's; entries for that account, SYSTEM and Everyone). The setup
# reads the lists through Windows' calls all the same, and file-security sets them through those
# calls, as Wine keeps them. The descriptor that the setup hands to the call that makes a folder is
# read from Wine's server, which logs every request with its descriptor when told (-d1).
others_may_write='D:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)'
open_to_others() { wine "$file_security" "$1" "$others_may_write"; }
trace=$WINEPREFIX/server-requests.txt
# A silent install into $1, from a prompt: its exit status, and in $said what it said on standard
# error. With traced=1, with a server of its own that logs its requests into $trace.
setup_into() {
  local code
  if [ "${traced:-}" = 1 ]; then timeout 120 wineserver -w; wineserver -d1 2>"$trace"; fi
  from_prompt "$setup_folder" "$setup_name" /S "/D=$1" >/dev/null 2>"$WINEPREFIX/said.txt"
  code=$?
  [ "${traced:-}" = 1 ] && timeout 120 wineserver -w
  said=$(tr -d '\r' <"$WINEPREFIX/said.txt")
  return "$code"
}
# The requests that made folder $1 (create=2: only where nothing is), with the descriptor each
# handed over: the protected one, with owner Administrators, in one request; or "none".
made_requests() {
  local name=${1//\\/\\\\}
  grep -iF "name=L\"\\\\??\\\\$name\"}" "$trace" | grep -F 'create_file( ' | grep -F 'create=2,' |
    sed -n 's/.*objattr={[^,]*,[^,]*,\(sd={.*}\),name=.*/\1/p' | grep . || echo none
}
protected_made='sd={control=00001004,owner=S-1-5-32-544,group=<not present>,sacl={},dacl={{type=ACCESS_ALLOWED,flags=3,mask=1f01ff,sid=S-1-5-32-544},{type=ACCESS_ALLOWED,flags=3,mask=1f01ff,sid=S-1-5-18},{type=ACCESS_ALLOWED,flags=3,mask=1200a9,sid=S-1-5-32-545}}}'
uninstall_from() { wine "$1\\uninstall-pryl-controller.exe" /S && timeout 120 wineserver -w; }
# What is in folder $1 (a Unix path), or "gone".
contents() { if [ -d "$1" ]; then (cd "$1" && find . | sort); else echo gone; fi; }

tools_unix=$(unix_path 'C:\')/Tools
mkdir -p "$tools_unix"
short_program_files=$(winepath -s 'C:\Program Files' 2>/dev/null)
# Which folders the setup takes, as given to /D= and as it names them, what is there before
# (nothing, an empty folder, a folder with someone's file, a folder as it is), and what the
# uninstaller leaves: the folder as it was before, or none where the setup made it. A folder of
# someone else's, or Program Files itself however spelt, is refused before anything is written;
# one that the setup makes, or makes anew, it makes protected in the one request that makes it.
while IFS='|' read -r given as before code made after; do
  as_unix=$(unix_path "$as")
  case $before in
    empty) mkdir -p "$as_unix" ;;
    file) mkdir -p "$as_unix" && echo "my notes" >"$as_unix/notes.txt" ;;
  esac
  was=$(contents "$as_unix")
  traced=1 setup_into "$given"
  check "/D=$given ends with $code (ended with $?)" test $? -eq "$code"
  if [ "$made" = yes ]; then
    check "/D=$given: $as is made protected, in one request" test "$(made_requests "$as")" = "$protected_made"
  else
    check "/D=$given makes no folder" test "$(made_requests "$as")" = none
  fi
  if [ "$code" -eq 0 ]; then
    read_entry
    check "/D=$given is installed as $as" test "$(entry_value InstallLocation | tr A-Z a-z)" = "${as,,}"
    uninstall_from "$as"
  else
    check "the refusal names $as: $said" grep -qiF "$as" <<<"$said"
    check "the refused /D=$given installed nothing" test "$(entries_named_pryl)" = 0
  fi
  now=$(contents "$as_unix")
  if [ "$after" = gone ]; then
    check "after the uninstall, $as is gone" test "$now" = gone
  else
    check "$as is as it was before" test "$now" = "$was" || diff <(echo "$was") <(echo "$now")
  fi
done <<TABLE
C:\\Tools\\Other|C:\\Tools\\Other|file|2|no|stays
C:\\Tools\\New|C:\\Tools\\New|nothing|0|yes|gone
C:\\Tools\\Empty\\|C:\\Tools\\Empty|empty|0|yes|stays
c:\\tools\\New\\..\\Dots|c:\\tools\\Dots|nothing|0|yes|gone
$folder|$folder|nothing|0|yes|gone
C:\\Program Files\\Someone|C:\\Program Files\\Someone|file|2|no|stays
C:\\Program Files|C:\\Program Files|as it is|2|no|stays
c:\\program files\\|c:\\program files|as it is|2|no|stays
$short_program_files|C:\\Program Files|as it is|2|no|stays
TABLE
rm -rf "$(unix_path 'C:\Tools\Empty')" "$(unix_path 'C:\Tools\Other')" "$(unix_path 'C:\Program Files\Someone')"

# A folder above that others may change (up to the root, or up to Program Files): its list opened
# to Everyone, or its owner another account. The setup names it and makes nothing.
while IFS='|' read -r given named how; do
  named_unix=$(unix_path "$named")
  mkdir -p "$(dirname "$(unix_path "$given")")"
  if [ "$how" = owned ]; then
    chown 4711 "$named_unix" || { echo "skip $named owned by another account: chown failed"; continue; }
  else
    check "$named is opened to Everyone" open_to_others "$named"
  fi
  setup_into "$given"
  check "below $named ($how), /D=$given ends with 2 (ended with $?)" test $? -eq 2
  check "the refusal names $named: $said" grep -qF "$named " <<<"$said"
  check "below $named ($how), nothing was made" test ! -e "$(unix_path "$given")"
  check "below $named ($how), nothing was installed" test "$(entries_named_pryl)" = 0
  chown "$(id -u)" "$named_unix" && chmod 755 "$named_unix"
done <<TABLE
C:\\Tools\\Open\\$product|C:\\Tools\\Open|writable
C:\\Tools\\Open\\Deeper\\$product|C:\\Tools\\Open|writable
C:\\Tools\\Theirs\\$product|C:\\Tools\\Theirs|owned
C:\\Tools\\$product|C:\\|writable
C:\\Program Files\\Vendor\\$product|C:\\Program Files\\Vendor|writable
TABLE
rm -rf "$(unix_path 'C:\Tools\Open')" "$(unix_path 'C:\Tools\Theirs')" "$(unix_path 'C:\Program Files\Vendor')"

# Another program at the folder: one that holds an empty folder open without delete sharing keeps
# the setup from making it anew; one that makes the folder after the setup found it new, while the
# setup waits for the program to close (a window of the program's class and caption), makes the
# setup's own request fail. Either ends the setup with 2 before anything is written there.
rival_log=$WINEPREFIX/rival.txt
rival_ready() { grep -q ready "$rival_log"; }
while IFS='|' read -r how rival_folder what; do
  rival_unix=$(unix_path "$rival_folder")
  if [ "$how" = hold ]; then
    wine "$rival" hold "$rival_folder" >"$rival_log" 2>&1 &
  else
    wine "$rival" window "Velthar Technologies $product" "$rival_folder" >"$rival_log" 2>&1 &
  fi
  rival_pid=$!
  check "the rival that will $how $rival_folder is ready" runs_within rival_ready
  setup_into "$rival_folder"
  check "a folder another program will $how ends the setup with 2 (ended with $?)" test $? -eq 2
  check "the setup says so: $said" grep -qF "$rival_folder $what" <<<"$said"
  check "the setup wrote nothing into $rival_folder" test -d "$rival_unix" -a -z "$(ls -A "$rival_unix")"
  check "the setup that met a rival installed nothing" test "$(entries_named_pryl)" = 0
  kill "$rival_pid" 2>/dev/null
  wait "$rival_pid" 2>/dev/null
  rmdir "$rival_unix"
done <<TABLE
hold|C:\\Tools\\Held|could not be removed
make|C:\\Tools\\Race|was made by someone else
TABLE

# The installed copy's folder is the setup's own while it stays protected. The setup runs nothing
# from it: a stand-in planted as its uninstaller records it if anything runs it. Once the folder's
# list lets others in, a setup into it or elsewhere is refused and the copy stays as it is.
own="C:\\Tools\\$product"
own_unix=$(unix_path "$own")
planted_uninstaller() { cp "$recorder" "$own_unix/uninstall-pryl-controller.exe"; }
export PRYL_COMMAND_RECORD
ran=$WINEPREFIX/uninstaller-ran.txt
PRYL_COMMAND_RECORD=$(winepath -w "$ran" 2>/dev/null)
setup_into "$own"
check "an install into $own succeeds" test $? -eq 0
check "$own holds the uninstaller" test -s "$own_unix/uninstall-pryl-controller.exe"
planted_uninstaller
setup_into "$own"
check "an install again into the installed copy's $own succeeds" test $? -eq 0
check "it ran nothing from $own" test ! -e "$ran"
check "it wrote its own uninstaller in the planted one's place" \
  bash -c '! cmp -s "$1" "$2"' _ "$recorder" "$own_unix/uninstall-pryl-controller.exe"
planted_uninstaller
check "$own is opened to Everyone" open_to_others "$own"
installed_own=$(written "$own_unix")
while read -r given; do
  setup_into "$given"
  check "with $own open to others, /D=$given ends with 2 (ended with $?)" test $? -eq 2
  check "it says why: $said" grep -qF "The installed copy in $own is no longer protected: $own lets" <<<"$said"
  check "it ran nothing from $own" test ! -e "$ran"
  check "the installed copy stays as it was" test "$(written "$own_unix")" = "$installed_own"
  check "the installed copy stays listed" test "$(entries_named_pryl)" = 1
done <<TABLE
$own
$folder
TABLE
chmod 750 "$own_unix"
setup_into "$own"
check "protected again, $own is installed into again" test $? -eq 0
check "it ran nothing from $own" test ! -e "$ran"
unset PRYL_COMMAND_RECORD

# Libraries that the setup program's stub and the uninstaller's would look for beside themselves,
# where Windows looks first for a library it does not know, and Wine when told native first.
# version.dll and uxtheme.dll are left out: Wine's own user32 takes them (an import, a load while
# it starts) before any of the program's code runs, which Windows' user32 does not.
planted_names="userenv setupapi apphelp propsys dwmapi cryptbase oleacc clbcatq ntmarta profapi wintrust shfolder"
plant() {
  for name in $planted_names; do cp "$library" "$1/$name.dll"; done
}
no_trace_in() { test ! -e "$1/loaded.txt" -a ! -e "$1/release.txt"; }
native_first=$(tr ' ' ',' <<<"$planted_names")=n,b
downloads=$WINEPREFIX/drive_c/Downloads
mkdir -p "$downloads"
cp "$setup" "$downloads/setup.exe"
plant "$downloads"
WINEDLLOVERRIDES=$native_first from_prompt 'C:\Downloads' setup.exe /S "/D=$own"
check "a setup beside planted libraries succeeds" test $? -eq 0
check "the setup program loaded none of the libraries beside it" no_trace_in "$downloads"
plant "$own_unix"
# In place, as a setup runs the installed copy's uninstaller, and as it is started from its folder.
WINEDLLOVERRIDES=$native_first from_prompt "$own" uninstall-pryl-controller.exe /S "_?=$own"
check "the uninstaller in place beside planted libraries succeeds" test $? -eq 0
WINEDLLOVERRIDES=$native_first from_prompt "$own" uninstall-pryl-controller.exe /S
timeout 120 wineserver -w
check "the uninstaller loaded none of the libraries beside it" no_trace_in "$own_unix"
check "after those uninstalls, no entry is listed" test "$(entries_named_pryl)" = 0
rm -rf "$downloads" "$(unix_path 'C:\Tools')"

echo "installer: $failed failed"
[ "$failed" -eq 0 ]
