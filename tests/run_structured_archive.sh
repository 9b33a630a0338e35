#!/usr/bin/env bash
# Runs run_structured.sh on the objdump text of a real archive:
#
#   run_structured_archive.sh TOOL json|dot|html ARCHIVE SCHEMA
#
# The JSON check reads the AT&T text (`objdump -d -r`) and the wide Intel
# text (`-d -r -M intel -w`); the DOT check, whose drawing is slow, and the
# HTML check the Intel text. Exit status 77 (a skip) when the archive or objdump is missing.
set -u
tool=$1
mode=$2
archive=$3
schema=$4
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$archive" ] || ! command -v objdump >/dev/null; then
  echo "no $archive or no objdump"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$archive" .a)
case $mode in
json) syntaxes=("att:-d -r" "intel-wide:-d -r -M intel -w") ;;
*) syntaxes=("intel:-d -r -M intel") ;;
esac
for syntax in "${syntaxes[@]}"; do
  text="$work/$name-${syntax%%:*}.objdump"
  read -r -a flags <<<"${syntax#*:}"
  objdump "${flags[@]}" "$archive" >"$text" || exit 1
  "$here/run_structured.sh" "$tool" "$mode" "$text" "$schema"
  status=$?
  [ $status = 0 ] || exit $status
done
