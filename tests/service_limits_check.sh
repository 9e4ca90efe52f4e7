#!/usr/bin/env bash
# drelk-host run as the service runs it stays within what its unit allows:
# a site of two devices keeping a cache and a history, told to the service
# manager with a watchdog, publishing to an MQTT broker (one that is not
# there: the client's connects and back-off are what count), once on a
# pseudo-terminal line (the built-in simulator) and once on a Modbus TCP
# line (drelk-sim). Traced with strace, every system call made is one the
# unit's SystemCallFilter= lets through, every socket is of a family in its
# RestrictAddressFamilies=, and with MemoryDenyWriteExecute= no mapping is
# writable and executable at once and none is made executable afterwards.
# The limits are read from the unit itself. Skipped where strace or
# systemd-analyze is missing or tracing is not allowed.
# Usage: service_limits_check.sh UNIT DRELK_HOST DRELK_SIM
set -euo pipefail
unit=$1 host=$(realpath "$2") sim=$(realpath "$3")
command -v systemd-analyze >/dev/null && command -v strace >/dev/null ||
  { echo "no strace or systemd-analyze: skipped"; exit 77; }
strace -f -qq -o /dev/null true 2>/dev/null || { echo "tracing not allowed: skipped"; exit 77; }
name=service_limits_check
. "$(dirname "$0")/support/sim_beside.sh"

# The values of one setting of the unit, every line of it, one a line.
setting() {
  sed -n "s/^$1=//p" "$unit" | tr ' ' '\n' | sed '/^$/d'
}

# Every call a filter entry names, groups expanded.
calls_of() {
  local entry
  systemd-analyze syscall-filter "$1" | tail -n +2 | sed -E 's/^ +//; /^#/d; /^$/d' |
    while read -r entry; do
      case $entry in
        @*) calls_of "$entry" ;;
        *) echo "$entry" ;;
      esac
    done
}

# The calls the unit lets through: its allow-lists less its deny-lists.
: >"$work/allowed" && : >"$work/denied"
while read -r entry; do
  case $entry in
    '~'*) calls_of "${entry#\~}" >>"$work/denied" ;;
    *) calls_of "$entry" >>"$work/allowed" ;;
  esac
done < <(sed -n 's/^SystemCallFilter=//p' "$unit" |
  awk '{ deny = substr($0, 1, 1) == "~"; sub(/^~/, ""); for (i = 1; i <= NF; i++) print (deny ? "~" : "") $i }')
[ -s "$work/allowed" ] || fail "$unit has no SystemCallFilter= allow-list"
sort -u "$work/allowed" -o "$work/allowed"
sort -u "$work/denied" -o "$work/denied"
comm -23 "$work/allowed" "$work/denied" >"$work/let-through"
families=$(setting RestrictAddressFamilies)
[ -n "$families" ] || fail "$unit has no RestrictAddressFamilies="
mdwe=$(setting MemoryDenyWriteExecute)

mkdir "$work/state"
cat >"$work/state/site.json" <<JSON
{"line": {"serial": "ttyUSB0"}, "devices": [
  {"data_id": 1, "cache": "cache-1.bin", "history": "history-1.bin"},
  {"data_id": 2, "cache": "cache-2.bin"}]}
JSON

# Runs the host traced, one output file per thread, with the rest of the
# command line as its line.
traced() {
  local name=$1
  shift
  (cd "$work/state" && NOTIFY_SOCKET="$work/notify" WATCHDOG_USEC=200000 \
    strace -f -qq -ff -o "$work/$name" "$host" --site site.json --rounds 3 --interval 0.2 \
    --delay-scale 0 --mqtt mqtt://127.0.0.1:1 --trace trace.jsonl "$@" \
    >"$work/$name.out" 2>"$work/$name.err") ||
    { tail -n 5 "$work/$name.err" >&2; fail "$name: drelk-host exited with $?"; }
}
traced pty --simulate

start_sim "$sim" --tcp 127.0.0.1:0 --quiet
traced tcp --tcp "$sim_where"
stop_sim

cat "$work"/pty.* "$work"/tcp.* >"$work/calls.log"
sed -nE 's/^([a-z0-9_]+)\(.*/\1/p' "$work/calls.log" | sort -u >"$work/made"
outside=$(comm -23 "$work/made" "$work/let-through")
[ -z "$outside" ] || fail "calls the unit's SystemCallFilter= refuses: $(echo $outside)"
# getaddrinfo() with AI_ADDRCONFIG (a TCP gateway's name looked up) asks the
# kernel for the addresses through a NETLINK_ROUTE socket; where it is
# refused, glibc takes IPv4 and IPv6 as configured and goes on, so the unit
# leaves that family out.
grep -vE '^socket\(AF_NETLINK, [^,]*, NETLINK_ROUTE\)' "$work/calls.log" >"$work/sockets.log"
for family in $(grep -oE '^socket\(AF_[A-Z0-9]+' "$work/sockets.log" | sed 's/^socket(//' | sort -u); do
  grep -qx "$family" <<<"$families" || fail "a socket of $family, not in RestrictAddressFamilies="
done
grep -q '^socket(AF_INET' "$work/calls.log" || fail "no Internet socket traced: the runs did not reach the network"
if [ "$mdwe" = yes ]; then
  if grep -E '^(mmap|mmap2)\(.*PROT_WRITE\|PROT_EXEC|^(mmap|mmap2)\(.*PROT_EXEC\|PROT_WRITE|^(mprotect|pkey_mprotect)\(.*PROT_EXEC' \
    "$work/calls.log" >&2; then
    fail "memory made writable and executable, which MemoryDenyWriteExecute= refuses"
  fi
fi
echo "$(wc -l <"$work/made") system calls, all let through; sockets of $(echo $families)"
