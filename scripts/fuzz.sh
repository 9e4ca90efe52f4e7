#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from its
# seed corpus: fuzz.sh [SECONDS] (default 60 per target).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ bash scripts/build.sh fuzz -DDRELK_FUZZ=ON -DDRELK_TESTS=OFF \
  -DDRELK_TOOLS=OFF -DDRELK_SANITIZE=address,undefined
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$(pwd)
for target in "$root"/build/fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  seeds=$root/tests/fuzz/corpus/${name#fuzz_}
  mkdir -p "$work/$name/corpus"
  echo "== $name for ${seconds}s" >&2
  # Run inside a scratch directory (targets may write files relative to it);
  # new inputs go to a scratch corpus, the seeds in the repository stay as they are.
  (cd "$work/$name" &&
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name/" corpus "$seeds" >log 2>&1) || {
    grep -a -v -E '^(InitSetting|here|first:|AI |parse ini|alarmSignalIdMap_|data_id:|drelk::|rvSize|SPModbus)' \
      "$work/$name/log" | tail -n 60
    echo "fuzz: $name failed" >&2
    exit 1
  }
  grep -a -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$work/$name/log" | tail -n 2
done
