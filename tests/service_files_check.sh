#!/usr/bin/env bash
# The service's systemd files as systemd reads them: the unit through
# systemd-analyze verify (on a copy whose ExecStart runs the built program,
# since verify wants it to exist) and the system user through a dry run of
# systemd-sysusers. Any remark fails: both tools only warn about unknown or
# malformed lines. The unit's exposure as `systemd-analyze security` rates it
# stays at most 2.5 of 10 ("OK"). Skipped where the machine has neither tool.
# Usage: service_files_check.sh UNIT SYSUSERS PROGRAM
set -euo pipefail
unit=$1 sysusers=$(realpath "$2") program=$(realpath "$3")
checked=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Runs a check; its output, if any, is a failure.
quiet() {
  local out
  if ! out=$("$@" 2>&1) || [ -n "$out" ]; then
    printf '%s\n' "$out" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}

if command -v systemd-analyze >/dev/null; then
  copy="$dir/$(basename "${unit/@./@site.}")"
  sed "s|^ExecStart=/[^ ]*/drelk-host |ExecStart=$program |" "$unit" >"$copy"
  if ! grep -q "^ExecStart=$program " "$copy"; then
    echo "$unit: ExecStart does not run the installed drelk-host" >&2
    exit 1
  fi
  quiet systemd-analyze verify "$copy"
  # The rating is out of 100 here, shown as tenths.
  if ! systemd-analyze security --offline=true --threshold=25 "$copy" >"$dir/security" 2>&1; then
    grep -E '✗|Overall' "$dir/security" >&2
    echo "failed: $unit is exposed more than 2.5 (OK)" >&2
    exit 1
  fi
  checked=1
fi

if command -v systemd-sysusers >/dev/null; then
  mkdir "$dir/root"
  # A dry run into an empty root; what it would create is logged at info
  # level, below the warnings that count.
  SYSTEMD_LOG_LEVEL=warning quiet systemd-sysusers --dry-run --root="$dir/root" "$sysusers"
  checked=1
fi

[ "$checked" = 1 ] || { echo "no systemd tools: skipped"; exit 77; }
