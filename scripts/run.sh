#!/usr/bin/env bash
# Installs what is missing, builds drelk and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
DRELK_NO_ARMHF=1 bash scripts/setup.sh
bash scripts/build.sh native -DDRELK_TESTS=OFF
build/native/bin/drelk-smoke "$@"
