#!/usr/bin/env bash
# A simulated field: the host's runner, transport and the plug-in's devices
# on one virtual clock and line to simulated controllers, under the faults a
# seed draws (outages, slow and late replies, noise, bad checksums, a
# controller that needs a turnaround, a port or gateway gone, controls at
# random), judged after every exchange and round. A week takes well under a
# minute. Exit 1 when a rule asked for did not hold: the schedule and a
# command to replay it are printed.
#   simulate.sh [--seed N] [--span 7d|36h|90m|600s] [--framing rtu|tcp|both]
#               [--interval S] [--check RULE,...|all]
# Rules: values controls silence turnaround recovery backoff counters
# (default controls,counters). Builds build/native when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/native/bin/drelk-field-sim
if [ ! -x "$program" ]; then
  bash scripts/build.sh native -DDRELK_TESTS=ON -DDRELK_TOOLS=ON >/dev/null
  cmake --build build/native --target drelk-field-sim >/dev/null
fi
exec "$program" "$@"
