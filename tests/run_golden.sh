#!/usr/bin/env bash
# Runs one golden case: LISTING beside LISTING's .expected (standard error) and
# optional .status (exit status, default 0). Prints a diff on mismatch.
set -u
tool=$1
listing=$2
base=${listing%.lst}
expected_status=0
[ -f "$base.status" ] && expected_status=$(cat "$base.status")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The listing is named relative to its own folder so that error lines carry
# a stable file name.
(cd "$(dirname "$listing")" && "$tool" "$(basename "$listing")" >"$work/out" 2>"$work/err")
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
