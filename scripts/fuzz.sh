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
for target in build/fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/${name#fuzz_}
  mkdir -p "$work/$name"
  echo "== $name for ${seconds}s" >&2
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$name/" "$work/$name" "$seeds" 2>&1 | tail -n 12
done
