#!/usr/bin/env bash
# The packages tested as installed: for each architecture, drelk,
# drelk-tools and drelk-dev are unpacked with dpkg-deb -x into a fresh folder outside the
# build tree and run from there (armhf under qemu-arm), with no library path
# set, so nothing of the build tree can stand in for what the packages lack.
#   packages_test.sh [PACKAGE_DIR]   (default build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$(cd "${1:-build/packages}" && pwd)
max_plugin_bytes=131072 # the stripped armhf drelk.so stays at most 128 KiB

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "packages_test: $*" >&2
  exit 1
}

# architecture | multiarch folder | emulator
targets=(
  "amd64|x86_64-linux-gnu|"
  "armhf|arm-linux-gnueabihf|qemu-arm"
)
for row in "${targets[@]}"; do
  IFS='|' read -r arch triplet emulator <<<"$row"
  echo "== $arch" >&2
  root=$work/$arch
  mkdir "$root"
  plugin_deb=$(ls "$packages"/drelk_*_"$arch".deb 2>/dev/null) || fail "no drelk package for $arch"
  tools_deb=$(ls "$packages"/drelk-tools_*_"$arch".deb 2>/dev/null) ||
    fail "no drelk-tools package for $arch"
  dev_deb=$(ls "$packages"/drelk-dev_*_"$arch".deb 2>/dev/null) || fail "no drelk-dev package for $arch"
  version=$(dpkg-deb -f "$plugin_deb" Version)
  for deb in "$tools_deb" "$dev_deb"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the $arch packages differ in version"
    dpkg-deb -x "$deb" "$root"
  done
  dpkg-deb -x "$plugin_deb" "$root"
  usr=$root/usr
  plugin=$usr/lib/$triplet/drelk/drelk.so
  host_layer=$(ls "$usr/lib/$triplet"/libdrelk_host.so.*.* | head -n 1)

  bash scripts/check-plugin.sh "$plugin" "$host_layer"
  if [ "$arch" = armhf ]; then
    size=$(stat -c %s "$plugin")
    [ "$size" -le "$max_plugin_bytes" ] ||
      fail "the stripped armhf drelk.so takes $size bytes, more than $max_plugin_bytes"
    echo "packages_test: stripped armhf drelk.so $size bytes" >&2
  fi
  # The service starts the program the package installs.
  unit=$usr/lib/systemd/system/drelk-host@.service
  [ -f "$unit" ] || fail "drelk-tools ($arch) has no drelk-host@.service"
  [ -f "$usr/lib/sysusers.d/drelk.conf" ] || fail "drelk-tools ($arch) has no sysusers file"
  exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ -x "$root$exec_start" ] || fail "the unit starts $exec_start, which drelk-tools ($arch) does not install"
  for program in drelk-host drelk-sim; do
    bash tests/tools_cli_test.sh --emulator "$emulator" "$usr/bin/$program" \
      "$usr/share/man/man1/$program.1.gz" "$version"
  done
  bash tests/tools_e2e_test.sh --emulator "$emulator" --loaded-from "$root" \
    "$usr/bin/drelk-host" "$usr/bin/drelk-sim"

  # The integration guide's minimal host, taken from the installed page and
  # built against drelk-dev alone, runs a round against the installed
  # simulator.
  page=$usr/share/doc/drelk/docs/integration.md
  awk '/^<!-- end of minimal host -->$/ { on = 0 } on { print } /^<!-- minimal host -->$/ { on = 1 }' \
    "$page" | sed '1d;$d' >"$root/minimal_host.cpp"
  cxx=g++
  [ "$arch" = armhf ] && cxx=arm-linux-gnueabihf-g++
  flags=$(PKG_CONFIG_LIBDIR="$usr/lib/$triplet/pkgconfig:/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig" \
    pkg-config --cflags --libs drelk-host libmodbus) || fail "drelk-dev ($arch): pkg-config finds no drelk-host"
  # shellcheck disable=SC2086 # the flags are words
  "$cxx" -std=c++17 -Wall -Wextra -Werror "$root/minimal_host.cpp" -o "$root/minimal_host" $flags -ldl \
    -Wl,-rpath,"$usr/lib/$triplet" || fail "the guide's minimal host does not build against drelk-dev ($arch)"
  bash tests/minimal_host_test.sh --emulator "$emulator" "$root/minimal_host" "$plugin" \
    "$usr/bin/drelk-sim"
done
echo "packages_test: the packages of amd64 and armhf work as unpacked"
