#!/usr/bin/env bash
# Installs what is missing, builds drelk with its host program and simulator,
# and runs the plug-in for a few rounds against the built-in simulator: the
# snapshot (code 801), a control write landing in the simulator and its
# result read back (a passed-on code). With arguments, runs drelk-host with
# those instead (for example --serial /dev/ttyUSB0).
set -euo pipefail
cd "$(dirname "$0")/.."
DRELK_NO_ARMHF=1 bash scripts/setup.sh
bash scripts/build.sh native -DDRELK_TESTS=OFF
if [ "$#" -gt 0 ]; then
  exec build/native/bin/drelk-host "$@"
fi
mkdir -p build/run
exec build/native/bin/drelk-host --simulate --rounds 3 --query \
  --control 801 \
  --control '310 {"signal_id":"120830300020","SetValue":"265"}' \
  --control 999:4 \
  --trace build/run/trace.jsonl --cache build/run/cache.bin --history build/run/history.bin
