#!/usr/bin/env bash
# The scripts' own rules, checked on a copy of them whose slow steps (set-up,
# builds, the test runner, the programs) are stand-ins that record how they
# were called:
#  - run.sh builds into a folder of its own, sends build output to standard
#    error, runs the program from the caller's folder and installs only what
#    building and running need;
#  - test.sh gives every suite the options it relies on and lets no ctest
#    pass without tests;
#  - setup.sh run asks for no test package, setup.sh does.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "scripts_test: $*" >&2
  exit 1
}

copy=$work/repo
mkdir -p "$copy/scripts" "$work/bin" "$work/caller"
cp "$repo/scripts/run.sh" "$repo/scripts/test.sh" "$repo/scripts/setup.sh" "$copy/scripts/"
log=$work/calls
# Stand-ins: each records its name and arguments.
stand_in() {
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\n%s\n' "$2" "$log" "${3:-}" >"$1"
  chmod +x "$1"
}
cp "$copy/scripts/setup.sh" "$work/setup.sh.real"
stand_in "$copy/scripts/setup.sh" setup.sh
stand_in "$copy/scripts/fuzz.sh" fuzz.sh
stand_in "$copy/scripts/soak.sh" soak.sh
stand_in "$copy/scripts/measure-storage.sh" measure-storage.sh
stand_in "$copy/scripts/package.sh" package.sh
mkdir -p "$copy/tests"
stand_in "$copy/tests/packages_test.sh" packages_test.sh
# The build prints as ninja does and leaves a drelk-host that tells where
# it runs and with what.
stand_in "$copy/scripts/build.sh" build.sh '
echo "[1/1] Linking CXX executable bin/drelk-host"
mkdir -p "build/$1/bin"
printf "#!/usr/bin/env bash\necho \"cwd=\$PWD args=\$*\"\n" >"build/$1/bin/drelk-host"
chmod +x "build/$1/bin/drelk-host"'
stand_in "$work/bin/ctest" ctest

# ---- run.sh
(cd "$work/caller" && bash ../repo/scripts/run.sh --settings site.json >"$work/out" 2>"$work/err")
[ "$(cat "$work/out")" = "cwd=$work/caller args=--settings site.json" ] ||
  fail "run.sh: standard output is not the program's alone, run from the caller's folder: $(cat "$work/out")"
grep -q '^\[1/1\] Linking' "$work/err" || fail "run.sh: build output is not on standard error"
grep -q '^build.sh run-native .*-DDRELK_TESTS=OFF' "$log" ||
  fail "run.sh: not built in a folder of its own: $(grep build.sh "$log")"
grep -qx 'setup.sh run' "$log" || fail "run.sh: set-up is not the running one: $(grep setup "$log")"

# ---- test.sh
: >"$log"
(cd "$copy" && PATH="$work/bin:$PATH" bash scripts/test.sh >/dev/null 2>&1)
for flavour in native asan tsan armhf; do
  grep -q "^build.sh $flavour .*-DDRELK_TESTS=ON" "$log" ||
    fail "test.sh: $flavour is not configured with its tests"
done
[ "$(grep -c '^ctest ' "$log")" = 4 ] || fail "test.sh: not one ctest per suite"
grep -q '^measure-storage.sh ' "$log" || fail "test.sh: the stores' syncs are not counted"
if grep '^ctest ' "$log" | grep -v -q -- '--no-tests=error'; then
  fail "test.sh: a ctest may pass without tests"
fi

# ---- setup.sh
mv "$work/setup.sh.real" "$copy/scripts/setup.sh"
stand_in "$work/bin/dpkg-query" dpkg-query 'exit 1'  # nothing is installed
stand_in "$work/bin/dpkg" dpkg
stand_in "$work/bin/apt-get" apt-get
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/sudo"
installs() {
  : >"$log"
  PATH="$work/bin:$PATH" DRELK_NO_ARMHF=1 bash "$copy/scripts/setup.sh" "$@" 2>/dev/null
  grep '^apt-get .*install' "$log"
}
run_packages=$(installs run)
all_packages=$(installs)
case "$run_packages" in *libmodbus-dev*) ;; *) fail "setup.sh run: the build needs are missing" ;; esac
case "$run_packages" in *libgtest-dev* | *clang*) fail "setup.sh run: installs test packages" ;; esac
case "$all_packages" in *libgtest-dev*) ;; *) fail "setup.sh: the test packages are missing" ;; esac
echo "scripts: ok"
