#!/usr/bin/env bash
# A fleet on one broker: SITES site hosts of 15 devices each (drelk-host on
# its built-in simulator, pauses scaled to 0, a round a second per device)
# publishing to one mosquitto of the script's own on 127.0.0.1. Measured
# over WINDOW seconds: the messages per second the broker takes, its CPU and
# each host's; then the broker is restarted with nothing retained, and the
# time until every device's retained state is a current one and its
# availability "online" again; at the end, what the hosts dropped from
# their queues (nothing, within the queue bound).
# Usage: measure-fleet.sh BIN_DIR [SITES] [WINDOW] [INTERVAL]
#        (defaults 100 sites, 20 s, 1 s between a device's rounds)
set -euo pipefail
bin=$(cd "$1" && pwd)
sites=${2:-100}
window=${3:-20}
interval=${4:-1}
devices=15
work=$(mktemp -d)
broker_pid=
host_pids=()
cleanup() {
  for pid in "${host_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "measure-fleet: $*" >&2
  exit 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Every session of the fleet at once; no persistence, so a restart loses
# every retained message.
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_connections -1\n' "$port" \
  >"$work/broker.conf"
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
start_broker() {
  "$mosquitto" -c "$work/broker.conf" >>"$work/broker.out" 2>&1 &
  broker_pid=$!
  until mosquitto_pub -p "$port" -t fleet/probe -n 2>/dev/null; do
    kill -0 "$broker_pid" 2>/dev/null || fail "mosquitto did not start: $(tail -n 3 "$work/broker.out")"
  done
}
# User and system clock ticks a process has used.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now() { date +%s.%N; }

start_broker
ulimit -n "$(ulimit -Hn)"

for s in $(seq 1 "$sites"); do
  mkdir -p "$work/site-$s"
  python3 - "$work/site-$s/site.json" "site-$s" "$devices" <<'EOF'
import json, sys
path, name, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
devices = [{"data_id": i, "settings": {"appSetting": {"index": i, "meter": (i - 1) % 10 + 1,
                                                       "b_mode": 2}}}
           for i in range(1, count + 1)]
json.dump({"name": name, "line": {"serial": "ttyUSB0"}, "devices": devices}, open(path, "w"))
EOF
  (cd "$work/site-$s" && exec "$bin/drelk-host" --site site.json --simulate --delay-scale 0 \
    --interval "$interval" --mqtt "mqtt://127.0.0.1:$port" >/dev/null 2>host.err) &
  host_pids+=($!)
done

# Every device of every site connected.
connected() { cat "$work"/site-*/host.err | grep -c 'mqtt: connected' || true; }
until [ "$(connected)" -ge $((sites * devices)) ]; do
  for pid in "${host_pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "a host ended"; done
  sleep 0.2
done
echo "== $sites sites of $devices devices, $((sites * devices)) connections, rounds every ${interval} s"

mosquitto_sub -p "$port" -t 'drelk/#' -v >"$work/window.msgs" 2>/dev/null &
sub_pid=$!
# The subscription is made once the first message is in.
until [ -s "$work/window.msgs" ]; do sleep 0.1; done
broker_before=$(ticks "$broker_pid")
hosts_before=()
for pid in "${host_pids[@]}"; do hosts_before+=("$(ticks "$pid")"); done
lines_before=$(wc -l <"$work/window.msgs")
start=$(now)
sleep "$window"
lines_after=$(wc -l <"$work/window.msgs")
elapsed=$(awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }')
broker_after=$(ticks "$broker_pid")
hz=$(getconf CLK_TCK)
for i in "${!host_pids[@]}"; do
  echo $(($(ticks "${host_pids[$i]}") - hosts_before[i]))
done | sort -n >"$work/host.ticks"
kill "$sub_pid"
wait "$sub_pid" 2>/dev/null || true
awk -v n="$((lines_after - lines_before))" -v t="$elapsed" 'BEGIN {
  printf "messages to the fleet'"'"'s topics: %.0f per second\n", n / t }'
awk -v d="$((broker_after - broker_before))" -v t="$elapsed" -v hz="$hz" 'BEGIN {
  printf "broker CPU: %.1f %% of one core\n", 100 * d / hz / t }'
awk -v t="$elapsed" -v hz="$hz" '{ v[NR] = 100 * $1 / hz / t; sum += v[NR] }
  END { printf "host CPU (%% of one core): min %.2f, median %.2f, max %.2f, all hosts %.1f\n",
        v[1], v[int((NR + 1) / 2)], v[NR], sum }' "$work/host.ticks"

echo "== the broker restarted with nothing retained"
kill "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
sleep 2  # an outage: the hosts queue
restart=$(now)
start_broker
# Every device's retained state and availability, as a subscriber that
# comes after the restart sees them: current (a round after the restart)
# and online.
python3 - "$port" "$sites" "$devices" "$restart" "$interval" <<'EOF'
import datetime, json, subprocess, sys, time
port, sites, devices, restart, interval = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    float(sys.argv[4]), float(sys.argv[5])
want = sites * devices
deadline = time.time() + 120
state, online = {}, set()
while time.time() < deadline and (len(online) < want or len(state) < want or
                                  min(state.values(), default=0) < restart - interval):
    out = subprocess.run(["mosquitto_sub", "-p", port, "-t", "drelk/+/+/state", "-t",
                          "drelk/+/+/availability", "-v", "--retained-only", "-W", "2"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        topic, _, payload = line.partition(" ")
        device = topic.rsplit("/", 1)[0]
        if topic.endswith("/availability") and payload == "online":
            online.add(device)
        elif topic.endswith("/state"):
            stamp = datetime.datetime.fromisoformat(json.loads(payload)["time"]).timestamp()
            state[device] = max(state.get(device, 0), stamp)
took = time.time() - restart
current = sum(1 for t in state.values() if t >= restart - interval)
print(f"after {took:.1f} s: {current} of {want} devices with a current retained state, "
      f"{len(online)} online")
sys.exit(0 if current == want and len(online) == want else 1)
EOF

echo "== what the hosts dropped"
for pid in "${host_pids[@]}"; do kill -TERM "$pid"; done
for pid in "${host_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
host_pids=()
cat "$work"/site-*/host.err | python3 -c '
import json, sys
dropped, sent = 0, 0
for line in sys.stdin:
    if line.startswith("drelk-host: mqtt: {"):
        end = json.loads(line.split("mqtt: ", 1)[1])
        sent += end.get("sent", 0)
        d = end.get("dropped", 0)
        dropped += sum(d.values()) if isinstance(d, dict) else d
print(f"sent {sent} messages in all, dropped {dropped}")
sys.exit(0 if dropped == 0 else 1)'
