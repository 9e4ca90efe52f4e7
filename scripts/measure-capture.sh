#!/usr/bin/env bash
# Measures what capturing the line costs drelk-host: CPU time (user and
# system) per round with and without --capture, against the same drelk-sim
# in its own process (unpaced, values static, pauses scaled to 0), marginal
# (N+10 rounds less 10, over N) and alternated run by run so the shared
# machine's load falls on both alike; the largest resident memory of each,
# and of a run whose ring is filled past its size.
# Usage: measure-capture.sh [ROUNDS] [RUNS]   (default 2000, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-2000}
runs=${2:-3}
source scripts/measure-sim.sh
build_bench

# CPU microseconds (user + system) and largest RSS (kB) of `count` rounds.
cpu_of() {
  local count=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$bin/drelk-host" --serial "$pty" \
    --interval 0 --delay-scale 0 --rounds "$count" "$@" >/dev/null 2>&1
  awk '{ printf "%.0f %d\n", ($1 + $2) * 1e6, $3 }' "$work/time"
}

# Marginal CPU per round in microseconds, and the largest RSS.
per_round() {
  local few many
  few=$(cpu_of 10 "$@" | cut -d' ' -f1)
  many=$(cpu_of $((rounds + 10)) "$@")
  echo "$many" | awk -v few="$few" -v n="$rounds" '{ printf "%.1f %d\n", ($1 - few) / n, $2 }'
}

start_sim --static
echo "== CPU per round, $rounds rounds, $runs runs alternated"
for run in $(seq "$runs"); do
  bare=$(per_round)
  captured=$(per_round --capture "$work/line.pcapng")
  read -r bare_us bare_rss <<<"$bare"
  read -r cap_us cap_rss <<<"$captured"
  awk -v run="$run" -v b="$bare_us" -v c="$cap_us" -v br="$bare_rss" -v cr="$cap_rss" \
    'BEGIN { printf "run %d: without %.1f us, with --capture %.1f us (%+.1f %%); max RSS %d / %d kB\n",
             run, b, c, (c - b) / b * 100, br, cr }'
done
echo "capture of $((rounds + 10)) rounds: $(stat -c %s "$work/line.pcapng") bytes"

echo "== memory: the ring filled past its size (10 000 frames; $rounds rounds make $((rounds * 32)))"
for ring in 10 10000; do
  echo "--capture-ring $ring: max RSS $(cpu_of "$rounds" --capture-ring "$ring" | cut -d' ' -f2) kB"
done
