#!/usr/bin/env bash
# Checks that no include runs back up the flow of data, readers -> ir ->
# analysis -> code -> writers -> facade (the library's entry), with cli
# driving them all:
#
#   check_layering.sh SOURCE_DIR
#   check_layering.sh --self-test
#
# Every source under ir/, analysis/, readers/ (elf/ included), writers/,
# facade/ and cli/ includes the project's headers by bare name, so each header name is
# mapped to the top folder that holds it. Then
# - ir/ includes nothing of analysis/, code/, readers/, writers/, facade/ or
#   cli/,
# - analysis/ nothing of code/, readers/, writers/, facade/ or cli/,
# - code/ nothing of readers/, writers/, facade/ or cli/,
# - readers/ nothing of code/, writers/, facade/ or cli/,
# - writers/ nothing of facade/ or cli/,
# - facade/ nothing of cli/.
# Each include that breaks a rule is one line of the output; the status is 1
# when there is any. --self-test runs the check on a small tree of its own
# that breaks each rule once.
set -u
folders="ir analysis code readers writers facade cli"

# The folders that FOLDER must not include.
forbidden_for() {
  case $1 in
  ir) echo "analysis code readers writers facade cli" ;;
  analysis) echo "code readers writers facade cli" ;;
  code) echo "readers writers facade cli" ;;
  readers) echo "code writers facade cli" ;;
  writers) echo "facade cli" ;;
  facade) echo "cli" ;;
  *) echo "" ;;
  esac
}

check() {
  local root=$1 failed=0
  declare -A folder_of
  local folder path name
  for folder in $folders; do
    while IFS= read -r path; do
      name=${path##*/}
      if [ -n "${folder_of[$name]-}" ] && [ "${folder_of[$name]}" != "$folder" ]; then
        echo "header $name is in both ${folder_of[$name]}/ and $folder/"
        failed=1
      fi
      folder_of[$name]=$folder
    done < <(find "$root/$folder" -name '*.h' | sort)
  done
  [ ${#folder_of[@]} -gt 0 ] || { echo "no headers under $root"; return 1; }

  local line file included target
  for folder in $folders; do
    local forbidden
    forbidden=" $(forbidden_for "$folder") "
    while IFS= read -r line; do
      # FILE:#include "NAME"
      file=${line%%:*}
      included=$(printf '%s\n' "${line#*:}" | sed 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/')
      target=${folder_of[${included##*/}]-}
      if [ -n "$target" ] && [[ $forbidden == *" $target "* ]]; then
        echo "${file#"$root"/} includes $included of $target/"
        failed=1
      fi
    done < <(find "$root/$folder" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
      xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"')
  done
  return $failed
}

self_test() {
  work=$(mktemp -d) || exit 1
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{ir,analysis,code,readers/elf,writers,facade,cli}
  touch "$work/ir/Graph.h" "$work/analysis/Analysis.h" "$work/code/Code.h" "$work/readers/Reader.h" \
    "$work/readers/elf/Elf.h" "$work/writers/Json.h" "$work/facade/Read.h" "$work/cli/Run.h"
  printf '#include "Graph.h"\n#include "Analysis.h"\n' >"$work/ir/Graph.cpp"
  printf '#include "Graph.h"\n#include "Reader.h"\n#include <vector>\n' >"$work/analysis/Analysis.cpp"
  printf '#include "Analysis.h"\n#include "Reader.h"\n' >"$work/code/Code.cpp"
  printf '#include "Reader.h"\n#include "Graph.h"\n#  include "Json.h"\n' >"$work/readers/elf/Elf.cpp"
  printf '#include "Elf.h"\n#include "Analysis.h"\n#include "Read.h" // no\n' >"$work/writers/Json.cpp"
  printf '#include "Json.h"\n#include "Run.h"\n' >"$work/facade/Read.cpp"
  printf '#include "Json.h"\n#include "Elf.h"\n#include "Graph.h"\n' >"$work/cli/Run.cpp"
  local expected="ir/Graph.cpp includes Analysis.h of analysis/
analysis/Analysis.cpp includes Reader.h of readers/
code/Code.cpp includes Reader.h of readers/
readers/elf/Elf.cpp includes Json.h of writers/
writers/Json.cpp includes Read.h of facade/
facade/Read.cpp includes Run.h of cli/"
  local output
  output=$(check "$work")
  local status=$?
  if [ $status -ne 1 ] || [ "$output" != "$expected" ]; then
    echo "the check of a tree that breaks every rule once wrote (status $status):"
    printf '%s\n' "$output"
    return 1
  fi
}

case ${1-} in
--self-test) self_test ;;
"") echo "usage: check_layering.sh SOURCE_DIR | --self-test"; exit 2 ;;
*) check "$1" ;;
esac
