#!/usr/bin/env bash
# Builds the benchmark (Release, build/bench) and runs it: what a round costs
# the device itself, per mode, and the snapshot's rebuild and text.
# Arguments go to the benchmark, e.g. --benchmark_filter=Round.
set -euo pipefail
cd "$(dirname "$0")/.."
DRELK_NO_ARMHF=1 bash scripts/setup.sh
bash scripts/build.sh bench -DCMAKE_BUILD_TYPE=Release -DDRELK_BENCH=ON -DDRELK_TESTS=OFF \
  -DDRELK_TOOLS=OFF
build/bench/bin/drelk-bench "$@"
