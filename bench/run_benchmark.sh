#!/usr/bin/env bash
# Runs the analysis on generated listings of every shape and size and prints
# one Markdown table row per run on standard output:
#
#   | shape | blocks | passes | seconds | peak MiB | x read |
#
# "seconds" covers reading the listing and analysing it, "x read" is that
# time divided by the time to read the same listing alone (both measured by
# bench_run in the same run). A run that exceeds the time limit shows as
# "timeout", one that exceeds the memory limit as "out of memory"; the larger
# sizes of that shape are then skipped.
#
# usage: bench/run_benchmark.sh [-f] [-t SECONDS] [-m MIB] [-p SHAPES]
#                               [-s SIZES] [BUILD_DIR]
#   -f  also measure each listing with --fragments, in a row of its own
#       after the plain one (shape "SHAPE --fragments")
#   -t  time limit per run in seconds (default 60)
#   -m  address-space limit per run in MiB, 0 for none (default 8192)
#   -p  shapes, separated by spaces (default: all six)
#   -s  sizes in blocks, separated by spaces
#       (default: 1000 4000 16000 64000 100000)
#   BUILD_DIR  the build tree holding bench/generate_listing and
#       bench/bench_run (default: build, beside this script's directory)
set -u

time_limit=60
memory_limit=8192
shapes="chain ifelse nested loops gotos random"
sizes="1000 4000 16000 64000 100000"
seed=1
fragments=""

usage() {
  echo "usage: $0 [-f] [-t SECONDS] [-m MIB] [-p SHAPES] [-s SIZES]" \
    "[BUILD_DIR]" >&2
  exit 2
}

while getopts "ft:m:p:s:" option; do
  case $option in
  f) fragments=yes ;;
  t) time_limit=$OPTARG ;;
  m) memory_limit=$OPTARG ;;
  p) shapes=$OPTARG ;;
  s) sizes=$OPTARG ;;
  *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage

project_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$project_dir/build}
generator=$build_dir/bench/generate_listing
runner=$build_dir/bench/bench_run
for tool in "$generator" "$runner"; do
  if [ ! -x "$tool" ]; then
    echo "run_benchmark.sh: $tool not found; build the project first" \
      "(cmake --build $build_dir)" >&2
    exit 1
  fi
done

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/structure-bench.XXXXXX") || exit 1
trap 'rm -rf "$work_dir"' EXIT

# One row: shape, blocks, passes, seconds, peak MiB, x read.
row() {
  printf '| %-6s | %7s | %6s | %13s | %8s | %6s |\n' "$@"
}

# Runs bench_run on one listing (its arguments) under the limits; prints its
# line, or "timeout", "out of memory" or "failed" on standard output.
measure() {
  local output status
  output=$(
    if [ "$memory_limit" != 0 ]; then
      ulimit -v $((memory_limit * 1024)) || exit 125
    fi
    exec timeout -k 5 "$time_limit" "$runner" "$@" 2>"$work_dir/errors"
  )
  status=$?
  # A failure that is not a limit is worth its message.
  if [ $status -ne 0 ] && [ $status -ne 3 ] && [ $status -ne 124 ] &&
    [ $status -ne 137 ]; then
    cat "$work_dir/errors" >&2
  fi
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo timeout
  elif [ $status -eq 3 ]; then
    echo "out of memory"
  elif [ $status -ne 0 ] || [ -z "$output" ]; then
    echo "failed"
  else
    echo "$output"
  fi
}

# One row for a result of `measure`; a limit met skips the shape's larger
# sizes.
report() {
  local name=$1 result=$2 blocks passes seconds peak ratio status
  case $result in
  timeout)
    row "$name" "$size" - "timeout" - -
    skipping="skipped"
    ;;
  failed | "out of memory")
    row "$name" "$size" - "$result" - -
    skipping="skipped"
    ;;
  *)
    read -r blocks passes _ seconds peak ratio status <<<"$result"
    [ "$status" = ok ] || seconds="$seconds ($status)"
    row "$name" "$blocks" "$passes" "$seconds" "$peak" "$ratio"
    ;;
  esac
}

row shape blocks passes seconds "peak MiB" "x read"
row ------ ------: -----: ------------: -------: -----:
for shape in $shapes; do
  skipping=""
  for size in $sizes; do
    if [ -n "$skipping" ]; then
      row "$shape" "$size" - "$skipping" - -
      continue
    fi
    listing=$work_dir/$shape-$size.lst
    if ! "$generator" "$shape" "$size" "$seed" >"$listing"; then
      row "$shape" "$size" - "no listing" - -
      continue
    fi
    result=$(measure "$listing")
    if [ -n "$fragments" ]; then
      fragments_result=$(measure --fragments "$listing")
    fi
    rm -f "$listing"
    report "$shape" "$result"
    if [ -n "$fragments" ]; then
      report "$shape --fragments" "$fragments_result"
    fi
  done
done
