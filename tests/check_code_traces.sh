#!/usr/bin/env bash
# Runs the code view's trace checker over big inputs: each ELF archive or
# object named, and the text `objdump -d -r -M intel` writes for it.
#
#   check_code_traces.sh BUILD_DIR [WALKS] FILE...
#
# Prints, per input, the routines checked and the walks run; the status is
# non-zero when a routine's code view fails a walk.
set -u
build=$1
shift
walks=100
case ${1:-} in [0-9]*) walks=$1; shift ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=""
for file in "$@"; do
  text="$work/$(basename "$file").objdump"
  objdump -d -r -M intel "$file" >"$text"
  files="$files:$file:$text"
done
STRUCTURE_CODE_TRACE_FILES=$files STRUCTURE_CODE_TRACE_WALKS=$walks \
  "$build/tests/code_view_test" --gtest_filter='*FilesNamedInTheEnvironment*' |
  grep -Ev '^\[|^Running|^Note|^$'
exit "${PIPESTATUS[0]}"
