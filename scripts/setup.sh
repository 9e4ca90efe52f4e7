#!/usr/bin/env bash
# Installs what drelk needs on a Debian 12 machine. Safe to run again: only
# missing packages are fetched.
#   setup.sh run            what building and running the programs needs
#   setup.sh                that and what the tests, fuzzing, benchmarks and
#                           the Debian packages need, for the native build and
#                           for the 32-bit ARM hard-float target
#                           (DRELK_NO_ARMHF=1 leaves the target out)
#   setup.sh package [amd64] [armhf]
#                           what building the Debian packages of those
#                           architectures needs (both when none is named),
#                           without the test packages
#   setup.sh --list-missing only prints the packages of the full set that are
#                           missing, one a line
# The full set also puts Node-RED (from the npm registry) in build/node-red,
# for the test of the Node-RED example flow.
set -euo pipefail

run=(build-essential cmake ninja-build pkg-config
     libjsoncpp-dev libboost-dev libboost-date-time-dev libmodbus-dev libcli11-dev
     libsystemd-dev libmosquitto-dev libmicrohttpd-dev)
tests=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev socat man-db
       mosquitto mosquitto-clients openssl python3-pymodbus python3-serial-asyncio strace time
       prometheus prometheus-alertmanager chromium-headless-shell tshark
       systemd locales fonts-wqy-microhei curl nodejs)
# systemd: systemd-analyze and systemd-sysusers read the service's files;
# locales: a decimal-comma locale (generated below) for the number readers;
# fonts-wqy-microhei: the controller's Chinese texts in the page's screenshot.
# curl: the service check asks the HTTP pages.
# The target's build, and what its tests add to it.
armhf_build=(g++-arm-linux-gnueabihf
             libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf
             libmodbus-dev:armhf libsystemd-dev:armhf libmosquitto-dev:armhf
             libmicrohttpd-dev:armhf)
armhf_tests=(qemu-user libgtest-dev:armhf libgmock-dev:armhf)
armhf=("${armhf_build[@]}" "${armhf_tests[@]}")
# The packages' build and checks (scripts/package.sh), part of the test command.
packaging=(dpkg-dev file lintian)

wanted=("${run[@]}")
want_armhf=0
case "${1:-}" in
  run) ;;
  package)
    shift
    wanted+=("${packaging[@]}")
    case " $* " in *" armhf "*) want_armhf=1 ;; "  ") want_armhf=1 ;; esac
    armhf=("${armhf_build[@]}")
    packaging=()
    ;;
  *)
    wanted+=("${tests[@]}")
    want_tests=1
    [ "${DRELK_NO_ARMHF:-0}" = 1 ] || want_armhf=1
    ;;
esac

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || echo "$p"
  done
}

if [ "${1:-}" = --list-missing ]; then
  missing "${wanted[@]}"
  [ "$want_armhf" = 1 ] && missing "${armhf[@]}" "${packaging[@]}"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
need=($(missing "${wanted[@]}"))
if [ "$want_armhf" = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
  fi
  need+=($(missing "${armhf[@]}" "${packaging[@]}"))
fi

if [ "${#need[@]}" -gt 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The number readers are tested under a locale whose decimal point is a
# comma; generating one locale is cheaper than installing them all.
if [ "${want_tests:-0}" = 1 ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "setup: generating the de_DE.UTF-8 locale" >&2
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Node-RED for the example flow's test, in the build folder, not the system.
node_red_version=4.1.18
node_red_dir=$(cd "$(dirname "$0")/.." && pwd)/build/node-red
if [ -z "${1:-}" ] && [ ! -x "$node_red_dir/node_modules/.bin/node-red" ]; then
  command -v npm >/dev/null ||
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >/dev/null
  echo "setup: installing node-red $node_red_version into build/node-red" >&2
  mkdir -p "$node_red_dir"
  npm install --prefix "$node_red_dir" --no-audit --no-fund --loglevel=error \
    "node-red@$node_red_version" >/dev/null
fi
