#!/usr/bin/env bash
# The commands the README and the commissioning guide give, run as written
# in a scratch copy of the checkout whose build/run-native/bin holds the
# programs under test and whose scripts/run.sh runs them: the site example
# completes its rounds on every device, the single-device example reports
# every analog signal of its signal file, and neither leaves a file outside
# the ignored build/.
#   guide_commands_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
bin_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "guide_commands_test: $*" >&2
  [ -f "$work/err" ] && tail -n 15 "$work/err" | sed 's/^/  /' >&2
  exit 1
}

checkout=$work/checkout
mkdir -p "$checkout/scripts" "$checkout/build/run-native"
cp -r "$source_dir/examples" "$checkout/examples"
ln -s "$bin_dir" "$checkout/build/run-native/bin"
printf '#!/usr/bin/env bash\nexec "%s/drelk-host" "$@"\n' "$bin_dir" >"$checkout/scripts/run.sh"
outside_build() { (cd "$checkout" && find . -path ./build -prune -o -print | sort); }
before=$(outside_build)

# The indented lines that follow a page's marker, up to the first blank line.
commands() {
  awk -v marker="<!-- tested: $2 -->" '$0 == marker { on = 1; next }
    on && /^$/ { exit } on { sub(/^    /, ""); print }' "$source_dir/$1"
}
run() {
  local block
  block=$(commands "$1" "$2")
  [ -n "$block" ] || fail "$1 has no commands after its marker '$2'"
  (cd "$checkout" && bash -euo pipefail -c "$block") >"$work/out" 2>"$work/err" ||
    fail "$1 ($2) exited with $?"
}

run README.md "a whole site"
[ "$(grep -c 'round 2 completed' "$work/err")" = 15 ] || fail "the site's 15 devices did not complete 2 rounds"

run docs/commissioning.md "one device"
trace=$checkout/build/example/trace.jsonl
for id in $(sed -n 's/^[^;=]*=\([0-9]*\),.*/\1/p' "$source_dir/examples/ini/drelk.ini" | head -n 7); do
  grep -q "^{\"args\":\[\"$id\",[^]]*\],\"op\":\"CheckAOReport\"}" "$trace" || fail "signal $id was never reported"
done

[ "$(outside_build)" = "$before" ] || fail "the commands left files outside build/"
echo "guide_commands_test: the README's and the guide's commands work as written"
