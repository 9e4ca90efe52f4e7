#!/usr/bin/env bash
# Checks that a drelk.so, built or installed, binds to the process that loads
# it as the site host expects, and that the host layer it is tested with
# exports the host classes and nothing more:
#   - drelk.so needs only system libraries (libc with its loader and libm,
#     libstdc++, libgcc_s, JsonCpp, Boost) and carries no RPATH or RUNPATH;
#   - every symbol drelk.so leaves undefined is defined by the host layer's
#     exports or by a library drelk.so needs;
#   - the host layer exports no test double and no template code of the C++
#     library or of Boost.
# Works on either architecture (only readelf and c++filt are used).
#   check-plugin.sh DRELK_SO HOST_LAYER_SO [--allow REGEX]... [--libdir DIR]...
# --allow admits further needed libraries (a sanitizer's run-time library);
# --libdir is searched for the needed libraries before the system's folders.
set -euo pipefail

usage() {
  echo "usage: check-plugin.sh DRELK_SO HOST_LAYER_SO [--allow REGEX]... [--libdir DIR]..." >&2
  exit 2
}
[ $# -ge 2 ] || usage
plugin=$1
host_layer=$2
shift 2
allowed='^(libc\.so\.6|libm\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libjsoncpp\.so\.[0-9]+|libboost_[a-z_]+\.so\.[0-9.]+)$'
libdirs=()
while [ $# -gt 0 ]; do
  # Each option takes a value: one given last without it is a usage error.
  [ $# -ge 2 ] || usage
  case $1 in
    --allow) allowed="$allowed|^($2)\$" ;;
    --libdir) libdirs+=("$2") ;;
    *) usage ;;
  esac
  shift 2
done
for file in "$plugin" "$host_layer"; do
  [ -f "$file" ] || { echo "check-plugin: no file $file" >&2; exit 2; }
done

name=$(basename "$plugin")
faults=0
fault() {
  echo "check-plugin: $*" >&2
  faults=$((faults + 1))
}

# The multiarch folder of the ELF file's machine.
multiarch() {
  case $(readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
    ARM) echo arm-linux-gnueabihf ;;
    *X86-64) echo x86_64-linux-gnu ;;
    *) echo unknown ;;
  esac
}
triplet=$(multiarch "$plugin")
libdirs+=("/lib/$triplet" "/usr/lib/$triplet" /lib /usr/lib)

# Dynamic symbols of an ELF file: "defined" or "undefined" (weak references
# left out: they may stay unbound), one NAME[@VERSION] a line.
symbols() {
  readelf --dyn-syms -W "$2" | awk -v want="$1" '
    NF >= 8 && $1 ~ /^[0-9]+:$/ {
      sub(/@@/, "@", $8)
      if (want == "undefined" && $7 == "UND" && $5 != "WEAK") print $8
      if (want == "defined" && $7 != "UND" && $5 != "LOCAL") print $8
    }' | sort -u
}

# 1. What drelk.so needs, and no search path of its own.
dynamic=$(readelf -d "$plugin")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")
for library in $needed; do
  grep -Eq "$allowed" <<<"$library" ||
    fault "$name needs $library, which is not a system library"
done
while read -r tag path; do
  [ -n "$tag" ] && fault "$name carries $tag $path"
done < <(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\(\[.*\]\)/\1 \2/p' <<<"$dynamic")

# 2. Every undefined symbol has a definition where the loader will look.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
symbols defined "$host_layer" >"$work/defined"
for library in $needed; do
  grep -Eq "$allowed" <<<"$library" || continue
  found=
  for dir in "${libdirs[@]}"; do
    if [ -f "$dir/$library" ]; then
      found=$dir/$library
      break
    fi
  done
  if [ -z "$found" ]; then
    fault "cannot find $library (needed by $name) in ${libdirs[*]}"
    continue
  fi
  symbols defined "$found" >>"$work/defined"
done
sort -u -o "$work/defined" "$work/defined"
symbols undefined "$plugin" >"$work/undefined"
while read -r symbol; do
  fault "$name uses $(c++filt "$symbol"), defined neither by the host layer nor by a library it needs"
done < <(comm -23 "$work/undefined" "$work/defined")

# 3. The host layer exports the host classes only.
while read -r symbol; do
  fault "the host layer exports $symbol, which is no host class"
done < <(symbols defined "$host_layer" | c++filt |
  grep -E 'RecordingBackend|CountingBackend|FakeSystem|^(void )?(std|boost|__gnu_cxx)::|for (std|boost)::' || true)

if [ "$faults" -gt 0 ]; then
  echo "check-plugin: $plugin: $faults fault(s)" >&2
  exit 1
fi
echo "check-plugin: $plugin binds to its host: needs $(echo $needed | sed 's/ /, /g');" \
  "$(wc -l <"$work/undefined") undefined symbols, all defined"
