#!/usr/bin/env bash
# What --http costs drelk-host, on the shipped site of 15 units against the
# built-in simulator, pauses scaled to 0:
#  - one scrape of /metrics and one request of each API path: bytes, and
#    CPU of the server's thread (MHD-single) per request, over many;
#  - resident memory with --http beside without (the history rings are made
#    whole when a device joins, so an hour's history is already in it);
#  - the rounds' wall and CPU time without --http, with a scrape every
#    second, and under a flood with 50 idle connections and a stalled
#    client beside it.
#  - with the benchmark built (-DDRELK_BENCH=ON), what the rounds' thread
#    does more per device round.
# Usage: measure-http.sh BIN_DIR [ROUNDS]   (rounds per device timed, default 300)
set -euo pipefail
bin=$(cd "$1" && pwd)
rounds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$root/examples/site" "$work/site"
cd "$work/site"

# Starts the host serving on a free port; sets host_pid and port.
start_host() {
  "$bin/drelk-host" --site site-15-units.json --simulate --delay-scale 0 --interval 1 \
    --http 0 "$@" >/dev/null 2>"$work/host.err" &
  host_pid=$!
  pids+=("$host_pid")
  until grep -q "device 15: round 2 completed" "$work/host.err"; do
    kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.err" >&2; exit 1; }
    sleep 0.05
  done
  port=$(sed -n 's/.*http: serving on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/host.err")
}

# Clock ticks of user and system CPU of one thread of the host.
thread_ticks() {
  local task
  for task in /proc/"$host_pid"/task/*; do
    if [ "$(cat "$task/comm")" = "$1" ]; then
      awk '{ print $14 + $15 }' "$task/stat"
      return
    fi
  done
}

# N requests of PATH on one kept-alive connection; prints the bytes of one.
requests() {
  python3 - "$port" "$1" "$2" <<'PY'
import http.client, sys
port, path, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
c = http.client.HTTPConnection("127.0.0.1", port)
size = 0
for _ in range(n):
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    assert r.status == 200, (path, r.status)
    size = len(body)
print(size)
PY
}

hz=$(getconf CLK_TCK)
n=2000
echo "== one request, 15 devices: bytes and CPU of the server's thread ($n requests each)"
start_host
for path in /metrics /api/site /api/devices/1 "/api/devices/1/history?minutes=60" /; do
  before=$(thread_ticks MHD-single)
  bytes=$(requests "$path" "$n")
  after=$(thread_ticks MHD-single)
  awk -v p="$path" -v b="$bytes" -v t=$((after - before)) -v hz="$hz" -v n="$n" \
    'BEGIN { printf "%-36s %7d bytes  %6.1f µs CPU\n", p, b, 1e6 * t / hz / n }'
done

echo "== resident memory after two rounds of 15 devices"
with=$(awk '/^VmRSS/ { print $2 }' "/proc/$host_pid/status")
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
"$bin/drelk-host" --site site-15-units.json --simulate --delay-scale 0 --interval 1 \
  >/dev/null 2>"$work/plain.err" &
plain_pid=$!
pids+=("$plain_pid")
until grep -q "device 15: round 2 completed" "$work/plain.err"; do sleep 0.05; done
without=$(awk '/^VmRSS/ { print $2 }' "/proc/$plain_pid/status")
kill "$plain_pid"
awk -v a="$without" -v b="$with" 'BEGIN {
  printf "without --http %.1f MiB, with --http %.1f MiB: %.2f MiB more\n", a / 1024, b / 1024,
         (b - a) / 1024 }'

# Wall seconds, CPU seconds of the rounds' thread (the loop: every device
# call, the outputs' sinks, the copy handed to the server) and of the whole
# process, over ROUNDS rounds of every device back to back, counted from
# each device's 20th round so that the start is left out; the load named
# runs beside it against the host's port.
timed_rounds() {
  local load=$1
  shift
  local out="$work/timed.err"
  rm -f "$out"
  "$bin/drelk-host" --site site-15-units.json --simulate --delay-scale 0 --interval 0 \
    "$@" >/dev/null 2>"$out" &
  local timed=$!
  pids+=("$timed")
  local loader=
  if [ "$load" != none ]; then
    until grep -q "serving on 127.0.0.1:[0-9]*$" "$out" 2>/dev/null; do sleep 0.01; done
    python3 "$work/load.py" "$load" \
      "$(sed -n 's/.*http: serving on 127.0.0.1:\([0-9]*\).*/\1/p' "$out")" &
    loader=$!
    pids+=("$loader")
  fi
  local from=20 to=$((20 + rounds))
  until grep -q "device 15: round $from completed" "$out"; do sleep 0.01; done
  local t0 l0 p0 t1 l1 p1
  t0=$(date +%s.%N)
  l0=$(awk '{ print $14 + $15 }' "/proc/$timed/task/$timed/stat")
  p0=$(awk '{ print $14 + $15 }' "/proc/$timed/stat")
  until grep -q "device 15: round $to completed" "$out"; do sleep 0.01; done
  t1=$(date +%s.%N)
  l1=$(awk '{ print $14 + $15 }' "/proc/$timed/task/$timed/stat")
  p1=$(awk '{ print $14 + $15 }' "/proc/$timed/stat")
  kill "$timed"
  wait "$timed" 2>/dev/null || true
  if [ -n "$loader" ]; then kill "$loader" 2>/dev/null || true; fi
  awk -v t0="$t0" -v t1="$t1" -v l="$((l1 - l0))" -v p="$((p1 - p0))" -v hz="$hz" \
    'BEGIN { printf "%.3f %.3f %.3f\n", t1 - t0, l / hz, p / hz }'
}
cat >"$work/load.py" <<'PY'
import http.client, socket, sys, time
load, port = sys.argv[1], int(sys.argv[2])
if load == "scrape":
    while True:
        c = http.client.HTTPConnection("127.0.0.1", port)
        c.request("GET", "/metrics")
        c.getresponse().read()
        c.close()
        time.sleep(1)
# Each from an address of its own: the server holds 8 at once from one.
idle = [socket.create_connection(("127.0.0.1", port), source_address=("127.0.1.%d" % (i + 1), 0))
        for i in range(50)]
stalled = socket.create_connection(("127.0.0.1", port), source_address=("127.0.2.1", 0))
stalled.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
c = http.client.HTTPConnection("127.0.0.1", port)
while True:
    try:
        c.request("GET", "/metrics")
        c.getresponse().read()
    except (http.client.HTTPException, OSError):
        c = http.client.HTTPConnection("127.0.0.1", port)
PY

echo "== $rounds rounds of 15 devices back to back: wall and CPU seconds of the host"
# Three runs of each, taken in turn so that the machine's other load falls
# on all alike; the least of each is shown, the run least disturbed.
for run in 1 2 3; do
  timed_rounds none >>"$work/t0"
  timed_rounds scrape --http 0 >>"$work/t1"
  timed_rounds flood --http 0 >>"$work/t2"
done
least() { sort -n -k"$2" "$1" | awk -v k="$2" 'NR == 1 { print $k }'; }
for f in 0 1 2; do
  for k in 1 2 3; do eval "m${f}_$k=\$(least \"\$work/t$f\" $k)"; done
done
echo "(runs, wall loop process: none $(tr '\n' ' ' <"$work/t0"); scrape $(tr '\n' ' ' <"$work/t1"); flood $(tr '\n' ' ' <"$work/t2"))"
row() {
  awk -v name="$1" -v w="$2" -v l="$3" -v p="$4" -v w0="$m0_1" -v l0="$m0_2" 'BEGIN {
    printf "%-38s wall %7.3f s (%+5.1f %%)  loop CPU %6.3f s (%+5.1f %%)  process CPU %6.3f s\n",
           name, w, 100 * (w - w0) / w0, l, 100 * (l - l0) / l0, p }'
}
row "without --http" "$m0_1" "$m0_2" "$m0_3"
row "scraped every second" "$m1_1" "$m1_2" "$m1_3"
row "flood, 50 idle and a stalled client" "$m2_1" "$m2_2" "$m2_3"

if [ -x "$bin/drelk-http-bench" ]; then
  echo "== the rounds' thread's work for --http per device round"
  "$bin/drelk-http-bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
    2>/dev/null | grep -E "_(median|cv) "
fi

