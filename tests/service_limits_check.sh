#!/usr/bin/env bash
# drelk-host run as the service runs it stays within what its unit allows,
# on every path the service can take: a site of two devices keeping a cache
# and a history, told to the service manager with a watchdog, on a
# pseudo-terminal line (the built-in simulator) and on a Modbus TCP line
# (drelk-sim); publishing to a broker that is not there (the client's
# connects and back-off) and to one that is, with a control taken from it;
# serving HTTP to requests of every page; capturing the line with a
# rotation and writing its ring on SIGUSR1; reloading the site on SIGHUP;
# syncing the history every record and on its window; and scanning a line.
# Every system call made is one the unit's SystemCallFilter= lets through,
# every socket is of a family in its RestrictAddressFamilies=, and with
# MemoryDenyWriteExecute= no mapping is writable and executable at once and
# none is made executable afterwards. The limits are read from the unit
# itself, the filter's groups resolved by systemd-analyze, whose groups
# name the calls of every architecture.
# Natively the calls are traced with strace; with --emulator (the armhf
# build) the emulator traces the target's own calls (qemu-arm -strace), the
# names the target's kernel and its filter see.
# Usage: service_limits_check.sh [--emulator CMD] UNIT DRELK_HOST DRELK_SIM
set -euo pipefail
emulator=()
if [ "${1:-}" = --emulator ]; then
  [ -n "$2" ] && emulator=("$2")
  shift 2
fi
unit=$1 host=$(realpath "$2") sim=$(realpath "$3")
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
for tool in curl mosquitto mosquitto_pub python3; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
if [ ${#emulator[@]} -eq 0 ]; then
  command -v strace >/dev/null || { echo "no strace: skipped"; exit 77; }
  strace -f -qq -o /dev/null true 2>/dev/null || { echo "tracing not allowed: skipped"; exit 77; }
fi
name=service_limits_check
. "$(dirname "$0")/support/sim_beside.sh"
broker_pid=
host_pid=
show_logs() {
  local log
  for log in "$work"/*.err; do
    [ -e "$log" ] && { echo "--- $log" >&2; grep -av '^  ' "$log" | tail -n 8 >&2; }
  done
}
stop_all() {
  [ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null || true
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null || true
  cleanup
}
trap stop_all EXIT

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

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until a command succeeds, at most a minute, while the host started
# in the background (if any) still runs.
await() {
  local what=$1 n=0
  shift
  until "$@" >/dev/null 2>&1; do
    n=$((n + 1))
    [ "$n" -le 600 ] || fail "not within a minute: $what"
    [ -z "$host_pid" ] || kill -0 "$host_pid" 2>/dev/null || fail "drelk-host ended before: $what"
    sleep 0.1
  done
}
holds() { grep -aqF -- "$2" "$1"; }

mkdir "$work/state"
cat >"$work/state/site.json" <<JSON
{"line": {"serial": "ttyUSB0"}, "devices": [
  {"data_id": 1, "cache": "cache-1.bin", "history": "history-1.bin"},
  {"data_id": 2, "cache": "cache-2.bin"}]}
JSON

# The tracer, before the file it writes the calls to, as a line "PID call(...".
if [ ${#emulator[@]} -gt 0 ]; then
  tracer=("${emulator[@]}" -strace -D)
else
  tracer=(strace -f -qq -o)
fi

# Runs the host traced to its end, with the service's environment and the
# rest of the command line.
traced() {
  local name=$1
  shift
  (cd "$work/state" && NOTIFY_SOCKET="$work/notify" WATCHDOG_USEC=200000 \
    exec "${tracer[@]}" "$work/$name.calls" "$host" "$@" >"$work/$name.out" 2>"$work/$name.err") ||
    fail "$name: drelk-host exited with $?"
}

# Starts the host traced in the background, until stop_host; host_pid is the
# host's own (the emulator runs it in its own process, strace in a child).
start_host() {
  local name=$1
  shift
  (cd "$work/state" && NOTIFY_SOCKET="$work/notify" WATCHDOG_USEC=200000 \
    exec "${tracer[@]}" "$work/$name.calls" "$host" "$@" >"$work/$name.out" 2>"$work/$name.err") &
  runner_pid=$!
  if [ ${#emulator[@]} -gt 0 ]; then
    host_pid=$runner_pid
  else
    await "drelk-host traced" pgrep -P "$runner_pid"
    host_pid=$(pgrep -P "$runner_pid")
  fi
  await "drelk-host: started" holds "$work/$name.err" "drelk-host: started"
}

stop_host() {
  kill -TERM "$host_pid"
  local status=0
  wait "$runner_pid" || status=$?
  host_pid=
  [ "$status" = 0 ] || fail "drelk-host exited with $status after SIGTERM"
}

# 1. The pseudo-terminal line, a broker that is not there, every record synced.
traced pty --site site.json --simulate --rounds 3 --interval 0.2 --delay-scale 0 \
  --mqtt mqtt://127.0.0.1:1 --trace trace.jsonl --history-sync 0

# 2. A Modbus TCP line, the history synced on its window.
start_sim "${emulator[@]}" "$sim" --tcp 127.0.0.1:0 --quiet
traced tcp --site site.json --rounds 3 --interval 0.2 --delay-scale 0 --tcp "$sim_where"
stop_sim

# 3. The service's day: a broker that is there and a control from it, HTTP
# requests, a capture that rotates, its ring on SIGUSR1, a reload on SIGHUP.
mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqtt_port" >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker_pid=$!
await "the broker's start" mosquitto_pub -p "$mqtt_port" -t probe -n
http_port=$(free_port)
start_host day --site site.json --simulate --interval 0.2 --delay-scale 0 \
  --mqtt "mqtt://127.0.0.1:$mqtt_port" --mqtt-prefix check --mqtt-control \
  --http "127.0.0.1:$http_port" --capture line.pcapng --capture-max-bytes 3000 \
  --capture-files 2 --trace trace.jsonl
await "a completed round" holds "$work/day.err" "round 1 completed"
for page in / /metrics /api/site /api/devices/1 /api/devices/1/history /absent; do
  curl -s -o /dev/null "http://127.0.0.1:$http_port$page" || fail "GET $page: no answer"
done
mosquitto_pub -p "$mqtt_port" -t check/1/control -m '{"code": 999, "out_len": 4}'
await "the control from the broker" holds "$work/state/trace.jsonl" '"code":999'
kill -USR1 "$host_pid"
await "the ring written" holds "$work/day.err" "capture ring of"
kill -HUP "$host_pid"
await "the reload" holds "$work/day.err" "reloaded"
await "the capture's rotation" test -e "$work/state/line.pcapng.1"
stop_host

# 4. A scan of a line with a controller on it.
start_sim "${emulator[@]}" "$sim" --quiet
traced scan --scan --serial "$sim_where" --scan-slaves 1-2 --scan-bauds 9600 --scan-parities N \
  --write-site scanned.json
stop_sim

cat "$work"/*.calls >"$work/calls.log"
# The emulator names a call it has no name for by its number: 398 is the
# target's rseq, which the C library makes at every thread's start.
sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p; s/.*Unknown syscall ([0-9]+).*/#\1/p' "$work/calls.log" |
  sed 's/^#398$/rseq/' | sort -u >"$work/made"
unknown=$(grep '^#' "$work/made" || true)
[ -z "$unknown" ] || fail "calls of unknown numbers: $(echo $unknown)"
outside=$(comm -23 "$work/made" "$work/let-through")
[ -z "$outside" ] || fail "calls the unit's SystemCallFilter= refuses: $(echo $outside)"
# Both tracers' spellings: AF_INET with a space after each comma, or PF_INET.
sed -nE 's/^[0-9]+ +socket\((AF|PF)_([A-Z0-9]+), *[^,]*, *([A-Z_0-9]+).*/AF_\2 \3/p' \
  "$work/calls.log" >"$work/sockets"
# getaddrinfo() with AI_ADDRCONFIG (a TCP gateway's name looked up) asks the
# kernel for the addresses through a NETLINK_ROUTE socket; where it is
# refused, glibc takes IPv4 and IPv6 as configured and goes on, so the unit
# leaves that family out.
for family in $(grep -v '^AF_NETLINK NETLINK_ROUTE$' "$work/sockets" | cut -d' ' -f1 | sort -u); do
  grep -qx "$family" <<<"$families" || fail "a socket of $family, not in RestrictAddressFamilies="
done
grep -q '^AF_INET ' "$work/sockets" || fail "no Internet socket traced: the runs did not reach the network"
if [ "$mdwe" = yes ]; then
  if grep -aE '^[0-9]+ +(mmap|mmap2)\([^,]*, *[^,]*, *[A-Z_|]*(PROT_WRITE[A-Z_|]*PROT_EXEC|PROT_EXEC[A-Z_|]*PROT_WRITE)' \
    "$work/calls.log" >&2 ||
    grep -aE '^[0-9]+ +(mprotect|pkey_mprotect)\(.*PROT_EXEC' "$work/calls.log" >&2; then
    fail "memory made writable and executable, which MemoryDenyWriteExecute= refuses"
  fi
fi
echo "$(wc -l <"$work/made") system calls, all let through; sockets of $(echo $families)"
