#!/usr/bin/env bash
# Measures what the stores cost the storage: drelk-host with one device
# against the built-in simulator, its rounds every INTERVAL seconds for
# ROUNDS rounds, once syncing every record (--history-sync 0) and once on a
# window of WINDOW seconds; then the storage bytes of RECORDS records. Counts the sync calls (strace -c) and the bytes
# the process sent to the storage (/proc/PID/io write_bytes, a run without
# strace), and checks them against the policy: three sync calls at each sync
# point (the history, the cache's new file, the cache's folder), one point
# per record or one at the first record, one per window and one at the end.
# The bytes are those of pages the host dirtied, which a sync sends out.
#   measure-storage.sh [ROUNDS] [INTERVAL] [WINDOW] [RECORDS]   (default 100 0.1 2 40)
# The test command runs a short one (20 0.1 1 8, some 15 s).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}
interval=${2:-0.1}
window=${3:-2}
records=${4:-40}
command -v strace >/dev/null || {
  echo "measure-storage: strace is missing (bash scripts/setup.sh)" >&2
  exit 1
}
[ -x build/native/bin/drelk-host ] || bash scripts/build.sh native >/dev/null
host=build/native/bin/drelk-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
record=119

# Runs the host on sync window $1; prints its sync calls, the records it
# stored and the seconds it took.
sync_calls() {
  rm -f "$work/cache" "$work/history"
  local start end
  start=$(date +%s.%N)
  strace -f -c -o "$work/strace" -e trace=fsync,fdatasync,sync_file_range \
    "$host" --simulate --interval "$interval" --delay-scale 0 --rounds "$rounds" \
    --cache "$work/cache" --history "$work/history" --history-sync "$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  local calls
  calls=$(awk '$NF ~ /^(fsync|fdatasync|sync_file_range)$/ { n += $4 } END { print n + 0 }' \
    "$work/strace")
  echo "$calls $(($(stat -c %s "$work/history") / record)) $(awk -v s="$start" -v e="$end" \
    'BEGIN { printf "%.2f", e - s }')"
}

# Bytes the host had the storage write (page by page, as the kernel counts
# them) on window $1 by the time it stored $2 records every 0.25 s; read
# from /proc while it runs, then it is stopped.
storage_bytes() {
  rm -f "$work/cache" "$work/history"
  "$host" --simulate --interval 0.25 --delay-scale 0 --cache "$work/cache" \
    --history "$work/history" --history-sync "$1" >/dev/null 2>&1 &
  local pid=$! bytes
  # Wait for the state meant: the records stored.
  while [ "$(stat -c %s "$work/history" 2>/dev/null || echo 0)" -lt $((record * $2)) ]; do
    sleep 0.1
  done
  bytes=$(awk '/^write_bytes:/ { print $2 }' "/proc/$pid/io")
  kill -INT "$pid"
  wait "$pid" || true
  echo "$bytes"
}

read -r every every_records every_s < <(sync_calls 0)
read -r windowed windowed_records windowed_s < <(sync_calls "$window")
points=$(awk -v s="$windowed_s" -v w="$window" 'BEGIN { printf "%d", s / w }')
echo "every record: $every sync calls for $every_records records ($every_s s)"
echo "window ${window} s: $windowed sync calls for $windowed_records records ($windowed_s s," \
  "about $points windows)"
fail() {
  echo "measure-storage: $*" >&2
  exit 1
}
[ "$every" -eq $((3 * every_records)) ] || fail "with 0: $every calls, not 3 per record"
# The first record, one point per window passed, the end; the start and the
# end of the run take a window's part each.
low=$((3 * points))
high=$((3 * (points + 3)))
[ "$windowed" -ge "$low" ] && [ "$windowed" -le "$high" ] ||
  fail "window $window s: $windowed calls, not from $low to $high"

for w in 0 "$window"; do
  bytes=$(storage_bytes "$w" "$records")
  echo "storage bytes, window $w s: $bytes for $records records ($((bytes / records)) a record)"
done
