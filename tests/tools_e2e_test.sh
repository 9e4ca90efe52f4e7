#!/usr/bin/env bash
# drelk-host and drelk-sim as two programs on a pseudo-terminal pair, as a
# site engineer runs them: two rounds, a control write that must land in the
# simulator, and its result read back through code 999.
#   tools_e2e_test.sh [--emulator CMD] [--loaded-from ROOT] DRELK_HOST DRELK_SIM
# --emulator runs both programs under CMD (qemu-arm for the target).
# --loaded-from ROOT also checks where the host's libraries came from: the
# plug-in and the host layer from under ROOT, everything else from the
# system's folders (an unpacked package must not reach into a build tree).
set -euo pipefail
emulator=()
root=
while [ $# -gt 2 ]; do
  case $1 in
    --emulator) [ -n "$2" ] && emulator=("$2") ;;
    --loaded-from) root=$(cd "$2" && pwd) ;;
    *) break ;;
  esac
  shift 2
done
host=$(realpath "$1")
sim=$(realpath "$2")

name=tools_e2e_test
show_logs() {
  for log in host.err sim.err; do
    # The loader's own lines (LD_DEBUG) left out.
    [ -f "$work/$log" ] && grep -av -P '^ *\d+:\t' "$work/$log" | sed "s/^/  $log: /" | tail -n 15 >&2
  done
}
. "$(dirname "$0")/support/sim_beside.sh"

unset LD_LIBRARY_PATH
start_sim "${emulator[@]}" "$sim" --static
pty=$sim_where

debug=()
if [ -n "$root" ]; then
  if [ ${#emulator[@]} -gt 0 ]; then
    debug=(-E LD_DEBUG=libs)
  else
    debug=(env LD_DEBUG=libs)
  fi
fi
# The emulator takes the loader's settings as its own options; a native
# program gets them from env.
if [ ${#emulator[@]} -gt 0 ]; then
  run=("${emulator[@]}" "${debug[@]}" "$host")
else
  run=("${debug[@]}" "$host")
fi
# Run in a folder of its own: mode 1 looks for ./ini/ there.
(cd "$work" && "${run[@]}" --serial "$pty" --rounds 2 --interval 0 --delay-scale 0 \
  --control '310 {"signal_id":"120830300020","SetValue":"265"}' --control 999:4 \
  >"$work/host.out" 2>"$work/host.err") || fail "drelk-host exited with $?"
stop_sim

grep -q '^drelk-host: round 2 completed' "$work/host.err" || fail "round 2 did not complete"
grep -q '^drelk-sim: register 290 written: 280 -> 265$' "$work/sim.err" ||
  fail "the control write did not land in the simulator"
grep -q '^drelk-host: control 999 returned 0, 4 bytes: 01000000 (1)$' "$work/host.err" ||
  fail "code 999 did not read the write back as confirmed"

if [ -n "$root" ]; then
  loaded=$(sed -n 's/.*calling init: \([^ ]*\).*/\1/p' "$work/host.err" | sort -u)
  for name in drelk.so libdrelk_host.so; do
    grep -q "^$root/.*/$name" <<<"$loaded" || fail "$name was not loaded from under $root"
  done
  while read -r path; do
    case $path in
      "$root"/* | /lib/* | /lib64/* | /usr/lib/*) ;;
      *) fail "drelk-host loaded $path, outside $root and the system's folders" ;;
    esac
  done <<<"$loaded"
fi
echo "tools_e2e_test: two rounds over $pty, the write landed and read back confirmed"
