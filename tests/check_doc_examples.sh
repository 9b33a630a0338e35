#!/usr/bin/env bash
# Checks that the example outputs in the documentation are what the tool
# writes:
#
#   check_doc_examples.sh STRUCTURE SOURCE_DIR
#
# In README.md and doc/*.md, a block marked
#
#   <!-- EXAMPLE OUTPUT: structure ARGS -->
#   ```
#   ...
#   ```
#   <!-- END OF EXAMPLE OUTPUT -->
#
# must equal, byte for byte, the standard error of `STRUCTURE ARGS` run in
# SOURCE_DIR, and that run must write nothing on standard output and end
# with status 0. ARGS are words without quotes.
set -u
structure=$1 source=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$source" || exit 1

failed=0 blocks=0
for page in README.md doc/*.md; do
  [ -f "$page" ] || continue
  # Each marked block becomes WORK/N.args (its ARGS) and WORK/N.expected.
  rm -f "$work"/*.args "$work"/*.expected
  awk -v work="$work" '
    /^<!-- EXAMPLE OUTPUT: structure / {
      n++; args = $0
      sub(/^<!-- EXAMPLE OUTPUT: structure /, "", args); sub(/ *-->$/, "", args)
      print args > (work "/" n ".args"); close(work "/" n ".args")
      state = "fence"; next
    }
    state == "fence" && /^```/ { state = "body"; printf "" > (work "/" n ".expected"); next }
    state == "body" && /^```/ { close(work "/" n ".expected"); state = ""; next }
    state == "body" { print > (work "/" n ".expected") }
  ' "$page"
  for args_file in "$work"/*.args; do
    [ -f "$args_file" ] || continue
    blocks=$((blocks + 1))
    read -r -a args <"$args_file"
    "$structure" "${args[@]}" >"$work/stdout" 2>"$work/stderr"
    status=$?
    expected=${args_file%.args}.expected
    if [ $status -ne 0 ] || [ -s "$work/stdout" ] || ! cmp -s "$work/stderr" "$expected"; then
      echo "$page: the example of 'structure ${args[*]}' is out of date (status $status):"
      diff "$expected" "$work/stderr" | head -20
      failed=1
    fi
  done
done
if [ $blocks -eq 0 ]; then
  echo "no example outputs found in $source"
  exit 1
fi
exit $failed
