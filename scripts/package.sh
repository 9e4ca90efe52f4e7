#!/usr/bin/env bash
# Builds the Debian packages drelk and drelk-tools for amd64 and armhf into
# build/packages/ (CPack's DEB generator, dependencies from dpkg-shlibdeps,
# stripped binaries) and runs lintian on each. Reuses the build trees
# build/native and build/armhf that the test command builds; safe to run
# again (the folder is made afresh).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=$(bash scripts/setup.sh --list-missing)
if [ -n "$missing" ]; then
  echo "package: missing $(echo $missing | sed 's/ /, /g')" >&2
  echo "package: install them with: bash scripts/setup.sh" >&2
  exit 1
fi

out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"
for flavour in native armhf; do
  echo "== $flavour" >&2
  bash scripts/build.sh "$flavour" -DDRELK_TOOLS=ON -DDRELK_SANITIZE=
  (cd "build/$flavour" && cpack -G DEB -B "$out/.cpack-$flavour" >/dev/null)
  mv "$out/.cpack-$flavour"/*.deb "$out/"
  rm -rf "$out/.cpack-$flavour"
done

# lintian: no error, and no warning that docs/packaging.md does not explain.
status=0
report=$(lintian --fail-on error "$out"/*.deb 2>&1) || status=$?
# The two architectures' packages get the same tags: each shown once.
report=$(grep -v '^running with root privileges' <<<"$report" | sort -u || true)
[ -n "$report" ] && echo "$report"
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
