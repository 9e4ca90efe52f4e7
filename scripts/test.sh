#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: native
# x86-64 and 32-bit ARM hard-float under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh native
ctest --test-dir build/native --output-on-failure -j "$jobs"

bash scripts/build.sh armhf -DDRELK_TOOLS=OFF
ctest --test-dir build/armhf --output-on-failure -j "$jobs"
