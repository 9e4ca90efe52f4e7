#!/usr/bin/env bash
# Installs everything drelk needs on a Debian 12 machine, for the native build
# and for the 32-bit ARM hard-float target, and what building and checking
# the Debian packages takes. Safe to run again: only missing packages are
# fetched. With --list-missing it only prints the packages missing, one a
# line.
set -euo pipefail

native=(build-essential cmake ninja-build pkg-config
        libjsoncpp-dev libboost-dev libboost-date-time-dev
        libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev libcli11-dev
        clang libclang-rt-14-dev socat man-db libsystemd-dev
        libmosquitto-dev mosquitto mosquitto-clients openssl)
armhf=(g++-arm-linux-gnueabihf qemu-user
       libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf
       libgtest-dev:armhf libgmock-dev:armhf libmodbus-dev:armhf
       libsystemd-dev:armhf libmosquitto-dev:armhf)
# The packages' build and checks (scripts/package.sh), part of the test command.
packaging=(dpkg-dev file lintian)

# DRELK_NO_ARMHF=1: only the native build (the run and benchmark commands).
want_armhf=1
[ "${DRELK_NO_ARMHF:-0}" = 1 ] && want_armhf=0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || echo "$p"
  done
}

if [ "${1:-}" = --list-missing ]; then
  missing "${native[@]}"
  [ "$want_armhf" = 1 ] && missing "${armhf[@]}" "${packaging[@]}"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
need=($(missing "${native[@]}"))
if [ "$want_armhf" = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
    updated=0
  fi
  need+=($(missing "${armhf[@]}" "${packaging[@]}"))
fi

if [ "${#need[@]}" -gt 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
