#!/usr/bin/env bash
# Measures what the benchmark cannot:
#  - the wall time of a round over a pseudo-terminal pair against the
#    simulator pacing its frames at 9600 baud, beside the round's floor
#    (its pauses, its frames' bytes and the 3.5-character silences between
#    frames), worked out from the requests and pauses the device traced;
#  - the size of drelk.so built for the target, stripped;
#  - the resident memory of the host program with one device after ten, a
#    thousand and ten thousand rounds (pauses scaled to zero, simulator
#    unpaced, default settings).
# Usage: measure.sh [ROUNDS]   (rounds timed, default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
bash scripts/setup.sh >&2
bash scripts/build.sh bench -DCMAKE_BUILD_TYPE=Release -DDRELK_BENCH=ON -DDRELK_TESTS=OFF \
  -DDRELK_TOOLS=ON >&2
bash scripts/build.sh armhf -DDRELK_TOOLS=ON >&2

source scripts/measure-sim.sh

# Seconds drelk-host takes for N rounds back to back.
host_seconds() {
  local start end
  start=$(date +%s.%N)
  "$bin/drelk-host" --serial "$pty" --rounds "$1" --interval 0 "${@:2}" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

# Wall time of a round: N+1 rounds less one round, so start-up drops out.
round_seconds() {
  local one many
  one=$(host_seconds 1 "$@")
  many=$(host_seconds $((rounds + 1)) "$@")
  awk -v one="$one" -v many="$many" -v n="$rounds" \
    'BEGIN { printf "%.6f\n", (many - one) / n }'
}

echo "== round over a pseudo-terminal pair, 9600 baud 8N1, $rounds rounds"
start_sim --pace
"$bin/drelk-host" --serial "$pty" --rounds 1 --interval 0 --trace "$work/trace.jsonl" \
  >/dev/null 2>&1
paced=$(round_seconds)
stop_sim

bash scripts/measure-mqtt.sh "$bin"
start_sim
unpaced=$(round_seconds)
stop_sim

bash scripts/measure-mqtt.sh "$bin"

# The round's frames from its trace: a read request is 8 bytes (slave,
# function, address, count, CRC), its reply 5 + 2 per register (slave,
# function, byte count, registers, CRC). A character of 8N1 is 10 bits; the
# Modbus standard's character (8E1 or 8N2) is 11.
grep -o '"args":\[[0-9,]*\],"op":"\(modbus_read_registers\|SendDelayData\)"' \
  "$work/trace.jsonl" | sed 's/"args":\[\(.*\)\],"op":"\([A-Za-z_]*\)"/\2 \1/' |
  awk -v paced="$paced" -v unpaced="$unpaced" -F'[ ,]' '
    $1 == "modbus_read_registers" { frames += 2; bytes += 8 + 5 + 2 * $3; reads++ }
    $1 == "SendDelayData" { pause += $2 / 1000 }
    END {
      baud = 9600
      line10 = bytes * 10 / baud; gaps10 = frames * 3.5 * 10 / baud
      line11 = bytes * 11 / baud; gaps11 = frames * 3.5 * 11 / baud
      printf "%d exchanges, %d frame bytes, pauses %.3f s\n", reads, bytes, pause
      printf "floor, 8N1 (10-bit characters):  %.4f s = pauses + bytes %.4f s + silences %.4f s\n",
             pause + line10 + gaps10, line10, gaps10
      printf "floor, 11-bit characters:        %.4f s = pauses + bytes %.4f s + silences %.4f s\n",
             pause + line11 + gaps11, line11, gaps11
      printf "simulator pacing (bytes, no silences): %.4f s\n", pause + line10
      printf "round, paced simulator:   %.4f s, host adds %.1f ms over the pacing\n",
             paced, (paced - pause - line10) * 1000
      printf "round, unpaced simulator: %.4f s, host adds %.1f ms over the pauses\n",
             unpaced, (unpaced - pause) * 1000
    }'

echo "== drelk.so for armhf"
so=build/armhf/lib/drelk.so
arm-linux-gnueabihf-strip -o "$work/drelk.so" "$so"
echo "built $(stat -c %s "$so") bytes, stripped $(stat -c %s "$work/drelk.so") bytes"
arm-linux-gnueabihf-size "$work/drelk.so" | tail -n 1 |
  awk '{ printf "text %d, data %d, bss %d bytes\n", $1, $2, $3 }'

echo "== drelk-host with one device, pauses scaled to 0, unpaced simulator"
start_sim
"$bin/drelk-host" --serial "$pty" --interval 0 --delay-scale 0 >/dev/null 2>"$work/host.err" &
host_pid=$!
memory_at() {
  until grep -q "round $1 completed" "$work/host.err"; do
    kill -0 "$host_pid" 2>/dev/null || { echo "measure: drelk-host ended" >&2; exit 1; }
    sleep 0.01
  done
  awk -v n="$1" '/^VmRSS|^VmHWM/ { v[$1] = $2 } END {
    printf "after round %d: VmRSS %d kB, VmHWM %d kB\n", n, v["VmRSS:"], v["VmHWM:"] }' \
    "/proc/$host_pid/status"
}
memory_at 10
memory_at 1000
memory_at 10000
kill -INT "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=
stop_sim

bash scripts/measure-mqtt.sh "$bin"
