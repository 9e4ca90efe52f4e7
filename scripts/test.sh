#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: native
# x86-64, the same suite under AddressSanitizer + UndefinedBehaviorSanitizer
# and under ThreadSanitizer, and 32-bit ARM hard-float under qemu-arm; then
# builds the Debian packages from the native and armhf trees and tests them
# as installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Every option the suite relies on is given, whatever a folder's cache holds
# from an earlier configure (the main job's build leaves the tests out); a
# folder with no test fails instead of passing.
suite() {
  local name=$1
  shift
  echo "== $name" >&2
  bash scripts/build.sh "$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELK_TESTS=ON \
    -DDRELK_TOOLS=ON -DDRELK_SANITIZE= -DDRELK_FUZZ=OFF -DDRELK_BENCH=OFF "$@"
  # A test that did not run (skipped for a missing tool, or disabled) is a
  # failure here: this command installs everything the suite needs, so a
  # skip would only hide a check that quietly stopped checking.
  local log="build/$name/suite.log"
  ctest --test-dir "build/$name" --output-on-failure --no-tests=error -j "$jobs" | tee "$log"
  if grep -q '^The following tests did not run:' "$log"; then
    sed -n '/^The following tests did not run:/,/^$/p' "$log" >&2
    echo "test: $name: tests that did not run are failures in the test command" >&2
    exit 1
  fi
}

suite native
suite asan -DDRELK_SANITIZE=address,undefined
suite tsan -DDRELK_SANITIZE=thread
suite armhf -DDRELK_TOOLS=ON

# The packages of both architectures, unpacked and run outside the build tree.
bash scripts/package.sh
bash tests/packages_test.sh build/packages

# Bounded fuzz runs of every target from its seed corpus.
bash scripts/fuzz.sh "${DRELK_FUZZ_SECONDS:-60}"

# A soak run of the host program against the simulator with faults on.
bash scripts/soak.sh "${DRELK_SOAK_ROUNDS:-2000}"

# The stores' sync calls counted against the sync policy, and the bytes they
# send to the storage (a short run: some 15 s).
bash scripts/measure-storage.sh 20 0.1 1 8
