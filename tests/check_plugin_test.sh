#!/usr/bin/env bash
# The plug-in check on plug-ins built wrong on purpose: each is refused, and
# the message names the offending entry.
#   check_plugin_test.sh CHECK_SCRIPT HOST_LAYER STRAY_DIR [CHECK OPTIONS...]
set -euo pipefail
check=$1
host_layer=$2
dir=$3
shift 3

soname=$(readelf -d "$host_layer" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
# plug-in | a line the check must print
cases=(
  "stray_unbound.so|uses drelk_absent_host_call, defined neither by the host layer nor by a library it needs"
  "stray_linked.so|needs $soname, which is not a system library"
  "stray_runpath.so|carries RUNPATH [\$ORIGIN/../lib]"
)
faults=0
for row in "${cases[@]}"; do
  plugin=${row%%|*}
  expected=${row#*|}
  status=0
  out=$(bash "$check" "$dir/$plugin" "$host_layer" "$@" 2>&1) || status=$?
  if [ "$status" != 1 ] || ! grep -qF -- "$expected" <<<"$out"; then
    echo "check_plugin_test: $plugin: status $status, expected 1 and '$expected'; got:" >&2
    echo "$out" >&2
    faults=$((faults + 1))
  fi
done

# Command lines the check cannot take: status 2 and its usage line, never a
# shell error such as "unbound variable".
usages=("--allow" "--libdir" "--allow x --libdir" "--bogus x")
for extra in "${usages[@]}"; do
  status=0
  # shellcheck disable=SC2086 # the row is the options, split as typed
  out=$(bash "$check" "$dir/stray_unbound.so" "$host_layer" $extra 2>&1) || status=$?
  if [ "$status" != 2 ] || ! grep -q '^usage: check-plugin.sh ' <<<"$out" ||
    grep -q 'unbound variable' <<<"$out"; then
    echo "check_plugin_test: options '$extra': status $status, expected 2 and the usage; got:" >&2
    echo "$out" >&2
    faults=$((faults + 1))
  fi
done
[ "$faults" = 0 ] || exit 1
echo "check_plugin_test: stray plug-ins refused, each fault named; bad options get the usage"
