#!/usr/bin/env bash
# Compares the tool against the objdump-text model on objdump output.
#
#   tests/model/compare_objdump.sh TOOL FILE...
#
# Each FILE is the text of `objdump -d` (any syntax and options). Runs TOOL
# and objdump_model.py on it and compares standard error and exit status
# byte for byte; on a difference, prints the first differing routine heading
# and keeps both outputs beside FILE as FILE.tool.err and FILE.model.err.
# Exit status 1 when any file differs. FRAGMENTS=1 runs both with --fragments.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 TOOL FILE..." >&2
  exit 2
fi
tool=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
failed=0
mode=
[ "${FRAGMENTS:-}" = 1 ] && mode=--fragments
for file in "$@"; do
  "$tool" $mode "$file" >/dev/null 2>"$file.tool.err"
  tool_status=$?
  python3 "$here/objdump_model.py" $mode "$file" 2>"$file.model.err"
  model_status=$?
  if [ "$tool_status" != "$model_status" ] ||
    ! cmp -s "$file.tool.err" "$file.model.err"; then
    failed=1
    routine=$(diff "$file.tool.err" "$file.model.err" | head -1)
    echo "DIFF $file (status $tool_status vs $model_status) at $routine"
  else
    echo "same $file ($(grep -c '^<' "$file.tool.err") routines)"
    rm -f "$file.tool.err" "$file.model.err"
  fi
done
exit $failed
