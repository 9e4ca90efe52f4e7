#!/usr/bin/env bash
# No program or library of the build tree searches the working directory
# for libraries: every entry of its RPATH or RUNPATH names a folder (an
# empty entry, as CMake's padding for the installer leaves, means ".").
#   runpath_check.sh FILE_OR_DIR...
set -euo pipefail
[ $# -ge 1 ] || {
  echo "usage: runpath_check.sh FILE_OR_DIR..." >&2
  exit 2
}

# The search path entries of an ELF file, one "TAG VALUE" a line.
search_paths() {
  readelf -d "$1" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p'
}

# The first empty entry of a colon-separated path, told as "entry N".
empty_entry() {
  local IFS=: n=0 entry
  # A trailing separator leaves an empty entry that read -a drops.
  [[ $1 == *: ]] && set -- "$1:"
  read -r -a entries <<<"$1"
  for entry in "${entries[@]}"; do
    n=$((n + 1))
    [ -z "$entry" ] && { echo "entry $n"; return; }
  done
  return 0
}

files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$arg" -maxdepth 2 -type f)
  else
    files+=("$arg")
  fi
done

faults=0
checked=false
for f in "${files[@]}"; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=true
  while read -r tag value; do
    [ -n "$tag" ] || continue
    where=$(empty_entry "$value")
    if [ -n "$where" ]; then
      echo "runpath_check: $f: $tag [$value] has an empty $where" >&2
      faults=$((faults + 1))
    fi
  done < <(search_paths "$f")
done
$checked || {
  echo "runpath_check: no ELF file in $*" >&2
  exit 1
}
[ "$faults" = 0 ] || exit 1
echo "runpath_check: no empty search path entry in $*"
