#!/usr/bin/env bash
# Installs what building and running needs, builds drelk with its host
# program and simulator (in build/run-native, apart from the test builds),
# and runs the plug-in for a few rounds against the built-in simulator: each
# round printed as a person reads it, the snapshot (code 801), a control
# write landing in the simulator and its result read back (a passed-on
# code). With arguments, runs drelk-host with those instead (for example
# --serial /dev/ttyUSB0); relative paths in them are taken from the folder it
# is called from.
# Set-up and build messages go to standard error: standard output holds the
# program's alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" run >&2
(cd "$root" && bash scripts/build.sh run-native -DDRELK_TESTS=OFF -DDRELK_TOOLS=ON) >&2
host=$root/build/run-native/bin/drelk-host
if [ "$#" -gt 0 ]; then
  exec "$host" "$@"
fi
cd "$root"
mkdir -p build/run
exec "$host" --simulate --rounds 3 --query --print table \
  --control 801 \
  --control '310 {"signal_id":"120830300020","SetValue":"265"}' \
  --control 999:4 \
  --trace build/run/trace.jsonl --cache build/run/cache.bin --history build/run/history.bin
