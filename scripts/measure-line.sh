#!/usr/bin/env bash
# Measures what the line costs the host program, beside the least a poller
# can do:
#  - system calls per exchange of drelk-host (strace -c -f), marginal: the
#    calls of N+10 rounds less those of 10, over N rounds' exchanges;
#  - CPU time (user and system) per round of drelk-host, of the bare C
#    poller (bench/bare_poller.c, as it is and keeping the 3.5-character
#    silence before each request) and of pymodbus's client
#    (bench/pymodbus_poller.py) making the same reads against the same
#    drelk-sim in its own process, unpaced, values static; marginal as above;
#  - the largest resident memory of drelk-host over those rounds;
#  - a round against drelk-sim pacing its frames at 9600 baud, beside its
#    floor (pauses, bytes and 3.5-character silences; docs/performance.md).
# Usage: measure-line.sh [ROUNDS]   (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-2000}
DRELK_NO_ARMHF=1 bash scripts/setup.sh >&2
bash scripts/build.sh bench -DCMAKE_BUILD_TYPE=Release -DDRELK_BENCH=ON -DDRELK_TESTS=OFF \
  -DDRELK_TOOLS=ON >&2

source scripts/measure-sim.sh

# CPU seconds (user + system) and largest RSS (kB) of a command whose
# argument N is the round count, run for `count` rounds.
cpu_of() {
  local count=$1 arg args=()
  shift
  for arg in "$@"; do [ "$arg" = N ] && args+=("$count") || args+=("$arg"); done
  /usr/bin/time -f "%U %S %M" -o "$work/time" "${args[@]}" >/dev/null 2>&1
  awk '{ printf "%.6f %d\n", $1 + $2, $3 }' "$work/time"
}

# Marginal CPU per round, in microseconds: N+10 rounds less 10.
per_round() {
  local few many
  few=$(cpu_of 10 "$@" | cut -d' ' -f1)
  many=$(cpu_of $((rounds + 10)) "$@")
  echo "$many" | awk -v few="$few" -v n="$rounds" \
    '{ printf "%.1f us (max RSS %d kB)\n", ($1 - few) / n * 1e6, $2 }'
}

start_sim --static
"$bin/drelk-host" --serial "$pty" --rounds 1 --interval 0 --delay-scale 0 \
  --trace "$work/trace.jsonl" >/dev/null 2>&1
mapfile -t reads < <(sed -n \
  's/.*"args":\[\([0-9]*\),\([0-9]*\)\],"op":"modbus_read_registers".*/\1:\2/p' "$work/trace.jsonl")
exchanges=${#reads[@]}

echo "== system calls per exchange, $rounds rounds of $exchanges exchanges"
calls() {
  strace -c -f -o "$work/strace" "$bin/drelk-host" --serial "$pty" --interval 0 \
    --delay-scale 0 --rounds "$1" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$work/strace"
}
few=$(calls 10)
many=$(calls $((rounds + 10)))
awk -v few="$few" -v many="$many" -v n="$((rounds * exchanges))" \
  'BEGIN { printf "drelk-host: %.2f\n", (many - few) / n }'
strace -c -f -o "$work/strace" "$bin/bare-poller" "$pty" "$rounds" "${reads[@]}"
awk -v n="$((rounds * exchanges))" \
  '$NF == "total" { printf "bare poller: %.2f (its open and set-up included)\n", $4 / n }' \
  "$work/strace"

echo "== CPU per round (user + system), marginal over $rounds rounds"
echo "drelk-host: $(per_round "$bin/drelk-host" --serial "$pty" --interval 0 --delay-scale 0 \
  --rounds N)"
echo "bare poller: $(per_round "$bin/bare-poller" "$pty" N "${reads[@]}")"
echo "bare poller keeping the silence: $(per_round "$bin/bare-poller" --silence "$pty" N \
  "${reads[@]}")"
if /usr/bin/python3 -c "import pymodbus.client" 2>/dev/null; then
  echo "pymodbus client: $(per_round /usr/bin/python3 bench/pymodbus_poller.py "$pty" N \
    "${reads[@]}")"
fi
stop_sim

echo "== a round against the paced simulator (9600 8N1), 6 rounds"
start_sim --pace
start=$(date +%s.%N)
"$bin/drelk-host" --serial "$pty" --rounds 1 --interval 0 >/dev/null 2>&1
one=$(date +%s.%N)
"$bin/drelk-host" --serial "$pty" --rounds 7 --interval 0 >/dev/null 2>&1
seven=$(date +%s.%N)
stop_sim
awk -v s="$start" -v o="$one" -v e="$seven" \
  'BEGIN { r = ((e - o) - (o - s)) / 6; printf "%.4f s a round, %.3f x the 8N1 floor of 2.8458 s\n", r, r / 2.8458 }'
