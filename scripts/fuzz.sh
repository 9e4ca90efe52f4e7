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
targets=("$root"/build/fuzz/bin/fuzz_*)

# One target's bounded run, inside a scratch directory (targets may write
# files relative to it); new inputs go to a scratch corpus, the seeds in the
# repository stay as they are. Its status is left in the directory.
run_target() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$work/$name/corpus"
  local status=0
  (cd "$work/$name" &&
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name/" corpus "$root/tests/fuzz/corpus/${name#fuzz_}" \
      >log 2>&1) || status=$?
  echo "$status" >"$work/$name/status"
}

# Each target runs on one core: as many at once as there are cores.
cores=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  echo "== $(basename "$target") for ${seconds}s" >&2
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat "$work/$name/status")" != 0 ]; then
    grep -a -v -E '^(InitSetting|here|first:|AI |parse ini|alarmSignalIdMap_|data_id:|drelk::|rvSize|SPModbus)' \
      "$work/$name/log" | tail -n 60
    echo "fuzz: $name failed" >&2
    failed=1
    continue
  fi
  echo "$name:"
  grep -a -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$work/$name/log" | tail -n 2
done
[ "$failed" = 0 ]
