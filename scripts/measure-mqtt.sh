#!/usr/bin/env bash
# What the MQTT output costs drelk-host: the CPU time per round with --mqtt
# to a broker beside the same rounds without it, the resident memory after
# a flood of control requests, and with the queue full (a broker that is not
# there). One device on the
# built-in simulator, pauses scaled to 0. A mosquitto of the script's own on
# 127.0.0.1 and a free port.
# Usage: measure-mqtt.sh BIN_DIR [ROUNDS]   (rounds timed, default 5000)
set -euo pipefail
bin=$1
rounds=${2:-5000}
work=$(mktemp -d)
broker_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$work/broker.conf"
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
"$mosquitto" -c "$work/broker.conf" >"$work/broker.out" 2>&1 &
broker_pid=$!
sleep 0.5

# User and system CPU seconds of drelk-host for the rounds.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S'
  { time "$bin/drelk-host" --rounds "$rounds" --interval 0 --delay-scale 0 --sim=--static \
      "$@" >/dev/null 2>"$work/host.err"; } 2>&1 | awk '{ printf "%.3f\n", $1 + $2 }'
}

echo "== drelk-host CPU per round, $rounds rounds, built-in simulator"
plain=$(cpu_seconds)
mqtt=$(cpu_seconds --mqtt "mqtt://127.0.0.1:$port")
grep -q '"sent":' "$work/host.err" || { echo "measure: nothing was published" >&2; exit 1; }
awk -v p="$plain" -v m="$mqtt" -v n="$rounds" 'BEGIN {
  printf "without --mqtt %.3f ms, with --mqtt %.3f ms, %.3f ms more per round\n",
         1000 * p / n, 1000 * m / n, 1000 * (m - p) / n }'

echo "== drelk-host memory after a flood of 10000 control requests of 60 kB"
"$bin/drelk-host" --interval 0.1 --delay-scale 0 --sim=--static --mqtt "mqtt://127.0.0.1:$port" \
  --mqtt-control --mqtt-prefix flood --no-mqtt-discovery >/dev/null 2>"$work/host.err" &
host_pid=$!
until grep -q "mqtt: connected" "$work/host.err"; do
  kill -0 "$host_pid" 2>/dev/null || { echo "measure: drelk-host ended" >&2; exit 1; }
  sleep 0.05
done
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$host_pid/status"; }
before=$(rss)
mosquitto_sub -p "$port" -t flood/1/control/result -W 300 >"$work/results" &
sub_pid=$!
sleep 0.5
start=$(date +%s.%N)
python3 -c 'import sys
line = "{\"code\": 999, \"input\": \"" + "x" * 60000 + "\"}\n"
sys.stdout.write(line * 10000)' | mosquitto_pub -p "$port" -t flood/1/control -q 1 -l
# A last request marks the end: what came before it has been answered.
mosquitto_pub -p "$port" -t flood/1/control -q 1 -m '{"code": 998}'
until grep -q '"code":998' "$work/results"; do
  kill -0 "$sub_pid" 2>/dev/null || { echo "measure: no answer to the last request" >&2; exit 1; }
  sleep 0.05
done
kill "$sub_pid"
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
refused=$(grep -c '"error":"control request refused' "$work/results" || true)
awk -v b="$before" -v r="$refused" -v n="$(wc -l <"$work/results")" -v t="$seconds" \
  '/^VmRSS|^VmHWM/ { v[$1] = $2 } END {
  printf "VmRSS %d kB before, %d kB after (VmHWM %d kB); %d answered, %d of them refused, in %s s\n",
         b, v["VmRSS:"], v["VmHWM:"], n, r, t }' "/proc/$host_pid/status"
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=

echo "== drelk-host memory with the MQTT queue full (1000 messages, no broker)"
kill "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
broker_pid=
"$bin/drelk-host" --interval 0 --delay-scale 0 --sim=--static --mqtt "mqtt://127.0.0.1:$port" \
  --mqtt-queue 1000 >/dev/null 2>"$work/host.err" &
host_pid=$!
until grep -q "round 3000 completed" "$work/host.err"; do
  kill -0 "$host_pid" 2>/dev/null || { echo "measure: drelk-host ended" >&2; exit 1; }
  sleep 0.05
done
awk '/^VmRSS|^VmHWM/ { v[$1] = $2 } END {
  printf "after 3000 rounds: VmRSS %d kB, VmHWM %d kB\n", v["VmRSS:"], v["VmHWM:"] }' \
  "/proc/$host_pid/status"
