#!/usr/bin/env bash
# Installs everything drelk needs on a Debian 12 machine, for the native build
# and for the 32-bit ARM hard-float target. Safe to run again: only missing
# packages are fetched.
set -euo pipefail

native=(build-essential cmake ninja-build pkg-config
        libjsoncpp-dev libboost-dev libboost-date-time-dev
        libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev libcli11-dev
        clang libclang-rt-14-dev socat
        libmosquitto-dev mosquitto mosquitto-clients openssl)
armhf=(g++-arm-linux-gnueabihf qemu-user
       libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf
       libgtest-dev:armhf libgmock-dev:armhf libmodbus-dev:armhf
       libmosquitto-dev:armhf)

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

export DEBIAN_FRONTEND=noninteractive
need=($(missing "${native[@]}"))
if [ "$want_armhf" = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
    updated=0
  fi
  need+=($(missing "${armhf[@]}"))
fi

if [ "${#need[@]}" -gt 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
