#!/usr/bin/env bash
# Runs one code-view case: NAME.args (the whole argument list, with the
# input named relative to the case's folder) must write NAME.expected to
# standard output, nothing to standard error, and exit with status 0.
set -u
tool=$1
args=$2
base=${args%.args}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read -r -a arguments <"$args"
(cd "$(dirname "$args")" && "$tool" "${arguments[@]}" >"$work/out" 2>"$work/err")
status=$?
ok=1
if [ "$status" != 0 ]; then
  echo "exit status $status, expected 0"
  ok=0
fi
if [ -s "$work/err" ]; then
  echo "unexpected standard error:"
  cat "$work/err"
  ok=0
fi
diff -u "$base.expected" "$work/out" || ok=0
[ $ok = 1 ]
