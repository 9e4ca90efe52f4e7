#!/usr/bin/env bash
# Measures the scan of a whole line: drelk-host --scan of the 247 slave
# addresses at one framing (9600 baud 8N1) over a pseudo-terminal pair,
# against drelk-sim serving slave 1 with its frames paced, beside the
# scan's floor: every address waits the probe's timeout after its request's
# time on the line, 247 x (timeout + 8 bytes at 10 bits). The paced
# simulator sends its reply once both frames and their silences have had
# their line time (50 ms at 9600 baud), so a probe timeout below that finds
# nothing.
# Usage: measure-scan.sh [BIN]   (the programs' folder, default build/bench/bin;
#                                 built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bench/bin}
if [ ! -x "$bin/drelk-host" ] || [ ! -x "$bin/drelk-sim" ]; then
  bash scripts/setup.sh >&2
  bash scripts/build.sh bench -DCMAKE_BUILD_TYPE=Release -DDRELK_BENCH=ON -DDRELK_TESTS=OFF \
    -DDRELK_TOOLS=ON >&2
fi

work=$(mktemp -d)
"$bin/drelk-sim" --quiet --pace >"$work/sim.out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pty=
for _ in $(seq 100); do
  pty=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  sleep 0.05
done
[ -n "$pty" ] || { echo "measure-scan: the simulator printed no terminal" >&2; exit 1; }

echo "| probe timeout | floor, 247 x (timeout + 8.33 ms) | measured | measured / floor | per probe |"
echo "|---|---|---|---|---|"
for timeout in 100 60; do
  start=$(date +%s.%N)
  "$bin/drelk-host" --scan --serial "$pty" --scan-timeout-ms "$timeout" >/dev/null 2>&1 ||
    { echo "measure-scan: the scan found nothing" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v t="$timeout" 'BEGIN {
    frame = 8 * 10 / 9600 * 1000          # the request on the line, ms
    floor = 247 * (t + frame) / 1000
    took = e - s
    printf "| %d ms | %.3f s | %.3f s | %.3f | %.2f ms |\n", t, floor, took, took / floor,
      took * 1000 / 247
  }'
done
