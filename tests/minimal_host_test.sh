#!/usr/bin/env bash
# The minimal host of the integration guide against drelk-sim over Modbus
# TCP: one round, its record stored whole, the simulator's alarm bit seen.
#   minimal_host_test.sh [--emulator CMD] MINIMAL_HOST DRELK_SO DRELK_SIM
set -euo pipefail
emulator=()
if [ "$1" = --emulator ]; then
  [ -n "$2" ] && emulator=("$2")
  shift 2
fi
host=$1 plugin=$2 sim=$3

name=minimal_host_test
show_logs() {
  for log in host.out host.err sim.err; do
    [ -f "$work/$log" ] && sed "s/^/  $log: /" "$work/$log" | tail -n 15 >&2
  done
}
. "$(dirname "$0")/support/sim_beside.sh"

# The simulator prints the address it serves alone on standard output: read
# it through a pipe, waiting for the line itself. System alarm bit 3 is the
# external emergency stop.
start_sim "${emulator[@]}" "$sim" --tcp 127.0.0.1:0 --static --set 13=0x0008
address=$sim_where

(cd "$work" && "${emulator[@]}" "$host" "$plugin" "${address%:*}" "${address##*:}" \
  >"$work/host.out" 2>"$work/host.err") || fail "the minimal host exited with $?"
grep -qx 'record stored: 119 bytes' "$work/host.out" || fail "no whole record stored"
grep -qx 'alarm active: 外部急停故障' "$work/host.out" || fail "the alarm bit was not reported"
echo "minimal_host_test: one round through the guide's host"
