#!/usr/bin/env bash
# Builds the Debian packages drelk, drelk-tools and drelk-dev into build/packages/
# (CPack's DEB generator, dependencies from dpkg-shlibdeps, stripped
# binaries) and runs lintian on each; safe to run again (the folder is made
# afresh).
#   package.sh [--arch amd64|armhf]   one architecture (default both)
# Reuses the test command's trees (build/native, build/armhf) when they are
# there; otherwise builds only what the packages hold, without the tests, in
# build/package-native and build/package-armhf. Build output goes to
# build/packages/build.log; standard output gets one line per package.
set -euo pipefail
cd "$(dirname "$0")/.."

arches=(amd64 armhf)
while [ $# -gt 0 ]; do
  case "$1" in
    --arch)
      case "${2:-}" in
        amd64 | armhf) arches=("$2") ;;
        *)
          echo "package: --arch takes amd64 or armhf" >&2
          exit 2
          ;;
      esac
      shift 2
      ;;
    *)
      echo "package: unknown argument $1 (usage: package.sh [--arch amd64|armhf])" >&2
      exit 2
      ;;
  esac
done

bash scripts/setup.sh package "${arches[@]}"

out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"
log=$out/build.log
for arch in "${arches[@]}"; do
  flavour=native
  [ "$arch" = armhf ] && flavour=armhf
  tree=$flavour
  options=(-DDRELK_TOOLS=ON -DDRELK_SANITIZE=)
  if [ ! -f "build/$flavour/CMakeCache.txt" ]; then
    tree=package-$flavour
    options+=(-DDRELK_TESTS=OFF -DDRELK_FUZZ=OFF -DDRELK_BENCH=OFF)
  fi
  echo "== $arch in build/$tree" >>"$log"
  if ! { bash scripts/build.sh "$tree" "${options[@]}" &&
    (cd "build/$tree" && cpack -G DEB -B "$out/.cpack-$arch"); } >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "package: the $arch build failed; its output is in build/packages/build.log" >&2
    exit 1
  fi
  mv "$out/.cpack-$arch"/*.deb "$out/"
  rm -rf "$out/.cpack-$arch"
done

# lintian: no error, and no warning that docs/packaging.md does not explain.
status=0
report=$(lintian --fail-on error "$out"/*.deb 2>&1) || status=$?
echo "$report" >>"$log"
# The two architectures' packages get the same tags: each shown once.
report=$(grep -v '^running with root privileges' <<<"$report" | sort -u || true)
[ -n "$report" ] && echo "$report" >&2
[ "$status" = 0 ] || {
  echo "package: lintian found errors" >&2
  exit 1
}
for tag in $(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' <<<"$report" | sort -u); do
  grep -q "\`$tag\`" docs/packaging.md || {
    echo "package: lintian warns $tag, which docs/packaging.md does not list" >&2
    exit 1
  }
done
for deb in "$out"/*.deb; do
  echo "$(basename "$deb") $(stat -c %s "$deb") bytes"
done
