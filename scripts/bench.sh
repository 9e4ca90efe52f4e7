#!/usr/bin/env bash
# Builds the benchmark (Release, build/bench) and runs it: what a round costs
# the device itself, per mode, and the snapshot's rebuild and text.
# Arguments go to the benchmark, e.g. --benchmark_filter=Round; without any,
# each benchmark runs five times and the mean, median and spread are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
DRELK_NO_ARMHF=1 bash scripts/setup.sh
bash scripts/build.sh bench -DCMAKE_BUILD_TYPE=Release -DDRELK_BENCH=ON -DDRELK_TESTS=OFF \
  -DDRELK_TOOLS=ON
[ $# -eq 0 ] && set -- --benchmark_repetitions=5 --benchmark_display_aggregates_only=true
build/bench/bin/drelk-bench "$@"
