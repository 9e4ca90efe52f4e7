#!/usr/bin/env bash
# Configures and builds one flavour of drelk: build.sh NAME [cmake options...]
# NAME "armhf" (or ending in "-armhf") cross-compiles for the 32-bit ARM hard-float target.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
args=(-G Ninja -S . -B "build/$name")
case "$name" in armhf | *-armhf) args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake) ;; esac
cmake "${args[@]}" "$@" >/dev/null
cmake --build "build/$name"
