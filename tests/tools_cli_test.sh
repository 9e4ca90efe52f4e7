#!/usr/bin/env bash
# A program's command line against its manual page: --version prints the
# program's name and the project's version, every option --help lists is in
# the page, and man renders the page (plain or compressed) without a warning.
#   tools_cli_test.sh [--emulator CMD] PROGRAM PAGE VERSION
set -euo pipefail
emulator=()
if [ "$1" = --emulator ]; then
  [ -n "$2" ] && emulator=("$2")
  shift 2
fi
program=$1
page=$2
version=$3
name=$(basename "$program")
faults=0
fault() {
  echo "tools_cli_test: $name: $*" >&2
  faults=$((faults + 1))
}

shown=$("${emulator[@]}" "$program" --version)
[ "$shown" = "$name $version" ] || fault "--version printed '$shown', not '$name $version'"

# Option lines of the help start with two spaces and a dash; the names are
# the first word, split at commas ("-h,--help").
help=$("${emulator[@]}" "$program" --help)
options=$(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<<"$help" | tr ',' '\n')
[ -n "$options" ] || fault "--help lists no options"
# The page spells a dash "\-"; an option counts when it stands as a word.
text=$(zcat -f "$page" | sed 's/\\-/-/g')
for option in $options; do
  grep -Eq -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|\$)" <<<"$text" ||
    fault "option $option is missing from $(basename "$page")"
done

warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fault "man warns: $warnings"

[ "$faults" = 0 ] || exit 1
echo "tools_cli_test: $name: version, $(wc -w <<<"$options") options and the page agree"
