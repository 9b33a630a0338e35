#!/usr/bin/env bash
# Checks that the example outputs in the documentation are what the tool
# writes:
#
#   check_doc_examples.sh STRUCTURE SOURCE_DIR
#
# In README.md and doc/*.md, a block marked
#
#   <!-- EXAMPLE OUTPUT: COMMAND -->             or
#   <!-- EXAMPLE OUTPUT (gcc N[, binutils V]): COMMAND -->
#   ```
#   ...
#   ```
#   <!-- END OF EXAMPLE OUTPUT -->
#
# must equal, byte for byte, the standard error of the shell command COMMAND
# run in SOURCE_DIR with STRUCTURE as `structure` and a scratch folder as
# $WORK; the command must write nothing on standard output and end with
# status 0. A block that names a compiler (the outputs of compiled programs
# follow the compiler) is only checked when gcc's major version is N and,
# if named, objdump's version is V.
set -u
structure=$1 source=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/blocks"
ln -s "$(cd "$(dirname "$structure")" && pwd)/$(basename "$structure")" "$scratch/bin/structure"
cd "$source" || exit 1

gcc_major=$(gcc -dumpversion 2>/dev/null | cut -d. -f1)
binutils=$(objdump --version 2>/dev/null | sed -n '1s/.* \([0-9][0-9.]*\)$/\1/p')

# Whether this machine has what the condition CONDITION ("gcc 12, binutils
# 2.40", or empty) names.
fits() {
  local condition=$1 word version
  while read -r word version; do
    case $word in
    gcc) [ "$version" = "$gcc_major" ] || return 1 ;;
    binutils) [ "$version" = "$binutils" ] || return 1 ;;
    "") ;;
    *) return 1 ;;
    esac
  done < <(printf '%s\n' "$condition" | tr ',' '\n')
}

failed=0 checked=0
for page in README.md doc/*.md; do
  [ -f "$page" ] || continue
  # Each marked block becomes BLOCKS/N.command, N.condition and N.expected.
  rm -f "$scratch"/blocks/*
  awk -v out="$scratch/blocks" '
    /^<!-- EXAMPLE OUTPUT[ (:]/ {
      n++; line = $0; condition = ""
      sub(/^<!-- EXAMPLE OUTPUT */, "", line); sub(/ *-->$/, "", line)
      if (line ~ /^\(/) {
        condition = substr(line, 2, index(line, ")") - 2)
        line = substr(line, index(line, ")") + 1)
      }
      sub(/^: */, "", line)
      print line > (out "/" n ".command"); close(out "/" n ".command")
      print condition > (out "/" n ".condition"); close(out "/" n ".condition")
      state = "fence"; next
    }
    state == "fence" && /^```/ { state = "body"; printf "" > (out "/" n ".expected"); next }
    state == "body" && /^```/ { close(out "/" n ".expected"); state = ""; next }
    state == "body" { print > (out "/" n ".expected") }
  ' "$page"
  for command_file in "$scratch"/blocks/*.command; do
    [ -f "$command_file" ] || continue
    block=${command_file%.command}
    command=$(cat "$command_file")
    fits "$(cat "$block.condition")" || continue
    checked=$((checked + 1))
    rm -rf "$scratch/work" && mkdir "$scratch/work"
    PATH="$scratch/bin:$PATH" WORK="$scratch/work" bash -c "$command" \
      >"$scratch/stdout" 2>"$scratch/stderr"
    status=$?
    if [ $status -ne 0 ] || [ -s "$scratch/stdout" ] ||
      ! cmp -s "$scratch/stderr" "$block.expected"; then
      echo "$page: the output of '$command' is out of date (status $status):"
      diff "$block.expected" "$scratch/stderr" | head -20
      failed=1
    fi
  done
done
if [ $checked -eq 0 ]; then
  echo "no example outputs to check in $source"
  exit 1
fi
exit $failed
