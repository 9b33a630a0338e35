#!/usr/bin/env bash
# Measures what --json and --dot add to a run: for generated listings of
# every shape, the best of several runs of `structure FILE`, `structure
# --json FILE` and `structure --dot FILE` (output to /dev/null), and each
# option's time relative to the plain run. Prints a Markdown table:
#
#   | shape | blocks | plain s | --json s | x plain | --dot s | x plain |
#
# usage: bench/structured_benchmark.sh [-r RUNS] [-p SHAPES] [-s SIZES]
#                                      [BUILD_DIR]
#   -r  runs per measurement, the best counts (default 3)
#   -p  shapes, separated by spaces (default: all six)
#   -s  sizes in blocks, separated by spaces (default: 100000)
#   BUILD_DIR  the build tree holding structure and bench/generate_listing
#       (default: build, beside this script's directory)
set -u

runs=3
shapes="chain ifelse nested loops gotos random"
sizes="100000"
while getopts "r:p:s:" option; do
  case $option in
  r) runs=$OPTARG ;;
  p) shapes=$OPTARG ;;
  s) sizes=$OPTARG ;;
  *)
    echo "usage: $0 [-r RUNS] [-p SHAPES] [-s SIZES] [BUILD_DIR]" >&2
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))

project_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$project_dir/build}
tool=$build_dir/structure
generator=$build_dir/bench/generate_listing
for program in "$tool" "$generator"; do
  if [ ! -x "$program" ]; then
    echo "structured_benchmark.sh: $program not found; build the project" \
      "first (cmake --build $build_dir)" >&2
    exit 1
  fi
done
work_dir=$(mktemp -d "${TMPDIR:-/tmp}/structure-structured.XXXXXX") || exit 1
trap 'rm -rf "$work_dir"' EXIT

# Best wall-clock seconds of `structure ARGUMENTS...` over the runs.
best_of() {
  local best="" run seconds
  for ((run = 0; run < runs; run++)); do
    /usr/bin/time -f %e -o "$work_dir/seconds" "$tool" "$@" >/dev/null \
      2>/dev/null
    seconds=$(tail -n 1 "$work_dir/seconds")
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then
      best=$seconds
    fi
  done
  echo "$best"
}

ratio() { awk "BEGIN { printf \"%.2f\", $1 / ($2 > 0 ? $2 : 0.01) }"; }

echo "| shape | blocks | plain s | --json s | x plain | --dot s | x plain |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for shape in $shapes; do
  for size in $sizes; do
    listing=$work_dir/$shape-$size.lst
    "$generator" "$shape" "$size" >"$listing" || exit 1
    plain=$(best_of "$listing")
    json=$(best_of --json "$listing")
    dot=$(best_of --dot "$listing")
    echo "| $shape | $size | $plain | $json | $(ratio "$json" "$plain") |" \
      "$dot | $(ratio "$dot" "$plain") |"
  done
done
