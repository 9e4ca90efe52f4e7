#!/usr/bin/env bash
# Soak run: drelk-host against the built-in simulator with faults switched on
# (lost replies, bad CRCs, exception responses), rounds back to back with the
# device's pauses cut to nothing by the host. Checks that the process lives,
# memory stays flat after warm-up, every completed round publishes and stores
# exactly once and every failed round publishes nothing.
#   soak.sh [ROUNDS]   (default 3000)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3000}
faults=${DRELK_SOAK_FAULTS:---drop 0.01 --bad-crc 0.01 --exception 0.01}
[ -x build/native/bin/drelk-host ] || bash scripts/build.sh native >/dev/null
work=$(mktemp -d)
trap '[ -n "${DRELK_SOAK_KEEP:-}" ] && cp "$work/rss" "$DRELK_SOAK_KEEP"; rm -rf "$work"' EXIT

build/native/bin/drelk-host --simulate --sim "$faults" --rounds "$rounds" --interval 0 \
  --delay-scale 0 --response-timeout 50 --trace "$work/trace" --history "$work/history" \
  --cache "$work/cache" >"$work/out" 2>"$work/err" &
pid=$!
start=$(date +%s)
# Resident memory (kB) twice a second while it runs.
while kill -0 "$pid" 2>/dev/null; do
  awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null >>"$work/rss" || true
  sleep 0.5
done
status=0
wait "$pid" || status=$?
elapsed=$(($(date +%s) - start))

fail() {
  echo "soak: $*" >&2
  tail -n 5 "$work/err" >&2
  exit 1
}
[ "$status" = 0 ] || fail "drelk-host exited with $status"
grep -q '"host":"end"' "$work/trace" || fail "no end line in the trace"

# Per round: what it published and stored, against whether it completed.
read -r total completed failed wrong published stored < <(awk '
  /"op":"SendSP"/ { sp++ }
  /"op":"SaveDeviceHistory"/ { sh++ }
  /"host":"round"/ {
    total++
    if (index($0, "\"completed\":true")) { completed++; if (sp != 1 || sh != 1) wrong++ }
    else { failed++; if (sp != 0 || sh != 0) wrong++ }
    published += sp; stored += sh; sp = 0; sh = 0
  }
  END { printf "%d %d %d %d %d %d\n", total, completed, failed, wrong, published, stored }
' "$work/trace")
injected=$(grep -c -E '^drelk-sim: (drop|bad-crc|exception) ' "$work/err" || true)
history_bytes=$(stat -c %s "$work/history")

# Memory after warm-up: the first fifth of the samples is start-up.
read -r samples warm last peak < <(awk '
  { v[NR] = $1 }
  END {
    w = int(NR / 5) + 1; peak = 0
    for (i = w; i <= NR; i++) if (v[i] > peak) peak = v[i]
    printf "%d %d %d %d\n", NR, v[w], v[NR], peak
  }' "$work/rss")
growth=$((peak - warm))

cat <<REPORT
rounds          $total in $elapsed s (completed $completed, failed $failed)
faults injected $injected (each stops its round)
published       $published SendSP, $stored SaveDeviceHistory, history $history_bytes bytes
memory (VmRSS)  $warm kB after warm-up, $last kB at the end, peak $peak kB ($samples samples)
link            $(grep -a '^drelk-host: link:' "$work/err" | tail -n 1 | sed 's/^drelk-host: link: //')
REPORT

[ "$total" = "$rounds" ] || fail "$total rounds ended, $rounds asked for"
[ "$wrong" = 0 ] || fail "$wrong rounds published or stored the wrong number of records"
[ "$published" = "$completed" ] && [ "$stored" = "$completed" ] || fail "records lost or doubled"
[ "$injected" = "$failed" ] || fail "$failed rounds failed but $injected faults were injected"
[ "$history_bytes" = $((119 * completed)) ] || fail "history holds $history_bytes bytes"
[ "$(stat -c %s "$work/cache")" = 119 ] || fail "the cache is not one record"
# Flat: no more than 128 kB above the level reached after warm-up.
[ "$growth" -le 128 ] || fail "memory grew by $growth kB after warm-up"
echo "soak: ok"
