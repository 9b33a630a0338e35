#!/usr/bin/env bash
# Runs one golden or objdump case with --json, --dot or --html:
#
#   run_structured.sh TOOL json|dot|html INPUT SCHEMA
#
# INPUT is named as run_golden.sh names it (NAME.lst, NAME.objdump or
# NAME.args). Standard error and the exit status must equal those of the run
# without the option. The JSON must validate against SCHEMA; every DOT graph
# must draw with `dot -Tsvg` and `dot -Tpng` without a message; the HTML page
# must pass html/check_html_page.py. Exit status
# 77 (a skip) when the validator or Graphviz is missing.
set -u
tool=$1
mode=$2
input=$3
schema=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${input##*.}" = args ]; then
  read -r -a arguments <"$input"
else
  arguments=("$(basename "$input")")
fi
run() {
  (cd "$(dirname "$input")" && "$tool" "$@" >"$work/out" 2>"$work/err")
  echo $?
}
plain_status=$(run "${arguments[@]}")
mv "$work/err" "$work/plain.err"
[ -s "$work/out" ] && { echo "plain run wrote to standard output"; exit 1; }
status=$(run "--$mode" "${arguments[@]}")
ok=1
if [ "$status" != "$plain_status" ]; then
  echo "exit status $status with --$mode, $plain_status without"
  ok=0
fi
if ! diff -u "$work/plain.err" "$work/err"; then
  echo "standard error differs with --$mode"
  ok=0
fi

case $mode in
json)
  if ! python3 -c 'import jsonschema' 2>/dev/null; then
    echo "python3-jsonschema is not installed"
    [ $ok = 1 ] && exit 77
    exit 1
  fi
  "$here/validate_json.py" "$schema" "$work/out" || ok=0
  ;;
dot)
  if ! command -v dot >/dev/null; then
    echo "Graphviz (dot) is not installed"
    [ $ok = 1 ] && exit 77
    exit 1
  fi
  if [ -s "$work/out" ]; then
    for format in svg png; do
      if ! dot -T$format "$work/out" >"$work/drawing" 2>"$work/dot.err" ||
        [ -s "$work/dot.err" ] || [ ! -s "$work/drawing" ]; then
        echo "dot -T$format complains:"
        cat "$work/dot.err"
        ok=0
      fi
    done
  elif [ "$status" = 0 ]; then
    echo "no DOT output from a run with status 0"
    ok=0
  fi
  ;;
html)
  python3 "$here/html/check_html_page.py" "$work/out" || ok=0
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
[ $ok = 1 ]
