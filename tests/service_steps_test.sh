#!/usr/bin/env bash
# The service page's steps for setting up a site, followed as written in a
# scratch root that the built tree is installed into, and the site then
# started as its unit would start it: as an unprivileged user (the service's
# own when the machine has it), in the unit's working directory, with its
# state directory made and owned by that user as systemd makes it, and the
# unit's ExecStart, on the built-in simulator, up to a completed round of
# every device. Needs root (for runuser and the ownership); skipped without.
#   service_steps_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null; then
  echo "service_steps_test: needs root and runuser: skipped"
  exit 77
fi
user=drelk
getent passwd "$user" >/dev/null || user=nobody
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
root=$work/root
fail() {
  echo "service_steps_test: $*" >&2
  [ -f "$work/err" ] && tail -n 15 "$work/err" | sed 's/^/  /' >&2
  exit 1
}

cmake --install "$build_dir" --prefix "$root/usr" >"$work/install.log" 2>&1 ||
  fail "the tree does not install: $(tail -n 3 "$work/install.log")"

# The indented lines after the page's marker, up to the first blank line.
steps=$(awk '$0 == "<!-- tested: setting up a site -->" { on = 1; next }
  on && /^$/ { exit } on { sub(/^    /, ""); print }' "$source_dir/docs/service.md")
[ -n "$steps" ] || fail "docs/service.md has no steps after its marker"
site=$(sed -n 's/^systemctl enable --now drelk-host@\([^ ]*\)$/\1/p' <<<"$steps")
[ -n "$site" ] || fail "the steps enable no drelk-host@SITE"

# Every absolute path of a line taken into the scratch root.
rooted() { sed -E "s#(^| |=)/#\1$root/#g"; }
# systemd's part is played below.
grep -v '^systemctl ' <<<"$steps" | rooted >"$work/steps.sh"
(cd "$work" && bash -euo pipefail "$work/steps.sh") >"$work/out" 2>"$work/err" ||
  fail "the steps exited with $?"

unit=$root/usr/lib/systemd/system/drelk-host@.service
[ -f "$unit" ] || fail "no unit installed"
# A setting of the unit with its specifiers expanded, in the scratch root.
setting() {
  sed -n "s/^$1=//p" "$unit" | sed -e "s/%i/$site/g" -e "s#%S#/var/lib#g" | rooted
}
state=$root/var/lib/$(sed -n 's/^StateDirectory=//p' "$unit" | sed "s/%i/$site/g")
working=$(setting WorkingDirectory)
read -r -a exec_start <<<"$(setting ExecStart)"
[ "${exec_start[0]}" = "$root/usr/bin/drelk-host" ] || fail "ExecStart runs ${exec_start[0]}"
install -d -m 0755 "$(dirname "$state")"
install -d -o "$user" -g "$(id -gn "$user")" -m 0750 "$state"

runuser -u "$user" -- bash -c 'cd "$1" && shift && exec "$@"' _ "$working" "${exec_start[@]}" \
  --simulate --rounds 1 --interval 0 --delay-scale 0 >"$work/out" 2>"$work/err" ||
  fail "the service's command exited with $?"

[ "$(grep -c 'round 1 completed' "$work/err")" = 15 ] || fail "not every device completed a round"
# The plug-in's own lines go to its log in the state directory, not the journal.
[ "$(grep -c '^parse ini/yaml filename:\./ini/[0-9]*\.ini$' "$state/plugin.log")" = 15 ] ||
  fail "the devices did not read their signal files (or their lines are not in plugin.log)"
! grep -q '^parse ini/yaml' "$work/out" || fail "the plug-in's lines reach the journal"
[ "$(stat -c %U "$state/plugin.log")" = "$user" ] || fail "plugin.log is not $user's"
for id in $(seq 1 15); do
  for file in cache history; do
    [ "$(stat -c %U "$state/$file-$id.bin" 2>/dev/null)" = "$user" ] ||
      fail "no $file-$id.bin of $user in the state directory"
  done
done
echo "service_steps_test: the service page's steps start the site as its unit would"
