#!/usr/bin/env bash
# The Node-RED example flow (examples/node-red/drelk-flow.json) against
# drelk-host: Node-RED shows a unit's state, sends a setting from the flow's
# inject node (pressed through Node-RED's own HTTP interface, as its button
# does) and shows the answer, and the simulator logs the write. A mosquitto,
# a drelk-host and a Node-RED of the test's own on 127.0.0.1 and free ports.
#   node_red_example_test.sh SOURCE_DIR NODE_RED DRELK_HOST
set -euo pipefail
source_dir=$1 node_red=$2 host=$3
name=node_red_example_test
[ -x "$node_red" ] || { echo "$name: no Node-RED at $node_red (run scripts/setup.sh)" >&2; exit 1; }
command -v mosquitto >/dev/null || { echo "$name: mosquitto is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$name: $*" >&2
  for log in broker.log host.err node-red.log; do
    [ -f "$work/$log" ] && tail -n 15 "$work/$log" | sed "s/^/  $log: /" >&2
  done
  exit 1
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits (at most 30 s) until the file holds the text, the newlines of a
# multi-line value read as spaces.
wait_for() {
  local file=$1 text=$2 i
  for ((i = 0; i < 600; i++)); do
    [ -f "$work/$file" ] && tr '\n' ' ' <"$work/$file" | grep -qF -- "$text" && return 0
    sleep 0.05
  done
  fail "no \"$text\" in $file"
}

broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" >"$work/broker.conf"
mosquitto -v -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
wait_for broker.log "mosquitto version"

"$host" --sim=--static --interval 0.2 --delay-scale 0 --site-name site1 --plugin-log off \
  --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-control --no-mqtt-discovery \
  >/dev/null 2>"$work/host.err" &
pids+=($!)
wait_for host.err "mqtt: connected"

ui_port=$(free_port)
mkdir "$work/node-red"
cp "$source_dir/examples/node-red/drelk-flow.json" "$work/node-red/flows.json"
DRELK_MQTT_HOST=127.0.0.1 DRELK_MQTT_PORT=$broker_port \
  "$node_red" --userDir "$work/node-red" --port "$ui_port" flows.json >"$work/node-red.log" 2>&1 &
pids+=($!)
wait_for node-red.log "Server now running at"
# The state's readings, from the function node, on the debug node's console.
wait_for node-red.log "[debug:state]"
wait_for node-red.log "outdoor_temperature"

curl -fsS -X POST "http://127.0.0.1:$ui_port/inject/drelk.set_temperature" >/dev/null ||
  fail "Node-RED did not press the inject node"
wait_for node-red.log "[debug:control result]"
wait_for node-red.log "setting: 'ac_linkage_temperature'"
wait_for node-red.log "answered: true"
wait_for host.err "register 290 written: 280 -> 265"
# The state follows the write with the next record.
wait_for node-red.log "ac_linkage_temperature: 26.5"
echo "$name: the example flow shows the state, sets a unit and shows the answer"
