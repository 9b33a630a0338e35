#!/usr/bin/env bash
# Runs one golden case: INPUT beside INPUT's .expected (standard error) and
# optional .status (exit status, default 0). Prints a diff on mismatch.
#
# INPUT is the file the tool reads (NAME.lst, NAME.objdump), or NAME.args,
# which holds the whole argument list (options and the input's file name).
set -u
tool=$1
input=$2
base=${input%.*}
expected_status=0
[ -f "$base.status" ] && expected_status=$(cat "$base.status")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The input is named relative to its own folder so that error lines carry a
# stable file name.
if [ "${input##*.}" = args ]; then
  read -r -a arguments <"$input"
else
  arguments=("$(basename "$input")")
fi
(cd "$(dirname "$input")" && "$tool" "${arguments[@]}" >"$work/out" 2>"$work/err")
status=$?
ok=1
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  ok=0
fi
if [ -s "$work/out" ]; then
  echo "unexpected standard output:"
  cat "$work/out"
  ok=0
fi
if ! diff -u "$base.expected" "$work/err"; then
  ok=0
fi
[ $ok = 1 ]
