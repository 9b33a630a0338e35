#!/usr/bin/env bash
# Runs the analysis on generated listings of every shape and size and prints
# one Markdown table row per run on standard output:
#
#   | shape | blocks | passes | seconds | peak MiB | x read | x awk |
#
# "seconds" covers reading the listing and analysing it, "x read" is that
# time divided by the time to read the same listing alone (both measured by
# bench_run in the same run). "x awk" is the time of a whole `structure
# LISTING` process (reports to /dev/null) divided by the time of
# `awk '{print $2}' LISTING` (output to /dev/null), the cost of one scan of
# the text; both are the best of three runs, measured right after each
# other. A run that exceeds the time limit shows as "timeout", one that
# exceeds the memory limit as "out of memory"; the larger sizes of that
# shape are then skipped.
#
# With -o a second table follows, for objdump text:
#
#   | input | routines | lines | objdump s | structure s | x objdump | peak MiB |
#
# "objdump s" is the time objdump takes to write the text, "structure s" the
# time `structure TEXT` takes to read it and report every routine, "x
# objdump" the second divided by the first (best of three runs each). The
# inputs are the system's libcrypto.a (`objdump -d -r -M intel`) and a
# stripped copy of a large program (`objdump -d -M intel`), whose code then
# falls into a few routines of hundreds of thousands of instructions.
#
# usage: bench/run_benchmark.sh [-f] [-o] [-x PROGRAM] [-t SECONDS] [-m MIB]
#                               [-p SHAPES] [-s SIZES] [BUILD_DIR]
#   -f  also measure each listing with --fragments, in a row of its own
#       after the plain one (shape "SHAPE --fragments")
#   -o  add the objdump table
#   -x  the program whose stripped copy the objdump table reads (default
#       /usr/bin/cmake)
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
objdump_rows=""
program=/usr/bin/cmake
archive=/usr/lib/x86_64-linux-gnu/libcrypto.a

usage() {
  echo "usage: $0 [-f] [-o] [-x PROGRAM] [-t SECONDS] [-m MIB] [-p SHAPES]" \
    "[-s SIZES] [BUILD_DIR]" >&2
  exit 2
}

while getopts "fox:t:m:p:s:" option; do
  case $option in
  f) fragments=yes ;;
  o) objdump_rows=yes ;;
  x) program=$OPTARG ;;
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
structure=$build_dir/structure
for tool in "$generator" "$runner" "$structure"; do
  if [ ! -x "$tool" ]; then
    echo "run_benchmark.sh: $tool not found; build the project first" \
      "(cmake --build $build_dir)" >&2
    exit 1
  fi
done

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/structure-bench.XXXXXX") || exit 1
trap 'rm -rf "$work_dir"' EXIT

# One row: shape, blocks, passes, seconds, peak MiB, x read, x awk.
row() {
  printf '| %-6s | %7s | %6s | %13s | %8s | %6s | %5s |\n' "$@"
}

# The best wall-clock seconds of three runs of the command, its output
# thrown away; "timeout" when a run exceeds the time limit.
best_seconds() {
  local best="" run seconds
  for run in 1 2 3; do
    seconds=$(
      TIMEFORMAT=%3R
      { time timeout -k 5 "$time_limit" "$@" >/dev/null 2>&1; } 2>&1
    ) || {
      echo timeout
      return
    }
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" \
      'BEGIN { exit !(a < b) }'; then
      best=$seconds
    fi
  done
  echo "$best"
}

# `structure LISTING` against the awk scan of the same listing.
times_awk() {
  local scan whole
  scan=$(best_seconds awk '{print $2}' "$1")
  whole=$(best_seconds "$structure" "$1")
  if [ "$scan" = timeout ] || [ "$whole" = timeout ]; then
    echo -
  else
    awk -v a="$whole" -v b="$scan" \
      'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'
  fi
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
    row "$name" "$size" - "timeout" - - -
    skipping="skipped"
    ;;
  failed | "out of memory")
    row "$name" "$size" - "$result" - - -
    skipping="skipped"
    ;;
  *)
    read -r blocks passes _ seconds peak ratio status <<<"$result"
    [ "$status" = ok ] || seconds="$seconds ($status)"
    row "$name" "$blocks" "$passes" "$seconds" "$peak" "$ratio" "$3"
    ;;
  esac
}

row shape blocks passes seconds "peak MiB" "x read" "x awk"
row ------ ------: -----: ------------: -------: -----: ----:
for shape in $shapes; do
  skipping=""
  for size in $sizes; do
    if [ -n "$skipping" ]; then
      row "$shape" "$size" - "$skipping" - - -
      continue
    fi
    listing=$work_dir/$shape-$size.lst
    if ! "$generator" "$shape" "$size" "$seed" >"$listing"; then
      row "$shape" "$size" - "no listing" - - -
      continue
    fi
    result=$(measure "$listing")
    against_awk=-
    case $result in
    timeout | failed | "out of memory") ;;
    *) against_awk=$(times_awk "$listing") ;;
    esac
    if [ -n "$fragments" ]; then
      fragments_result=$(measure --fragments "$listing")
    fi
    rm -f "$listing"
    report "$shape" "$result" "$against_awk"
    if [ -n "$fragments" ]; then
      report "$shape --fragments" "$fragments_result" -
    fi
  done
done

[ -n "$objdump_rows" ] || exit 0

# One row of the objdump table.
objdump_row() {
  printf '| %-22s | %8s | %8s | %9s | %11s | %9s | %8s |\n' "$@"
}

# The best of three runs of the command: "SECONDS PEAK_KIB", its standard
# output kept in $work_dir/stdout.
timed_run() {
  local best="" run seconds kib
  for run in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work_dir/time" \
      timeout -k 5 "$time_limit" "$@" >"$work_dir/stdout" 2>/dev/null
    read -r seconds kib <"$work_dir/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="${best% *}" \
      'BEGIN { exit !(a < b) }'; then
      best="$seconds $kib"
    fi
  done
  echo "$best"
}

# NAME, then the objdump command whose text is measured.
objdump_case() {
  local name=$1 objdump_seconds tool_seconds tool_kib routines lines
  shift
  read -r objdump_seconds _ < <(timed_run "$@")
  mv "$work_dir/stdout" "$work_dir/text"
  read -r tool_seconds tool_kib < <(timed_run "$structure" "$work_dir/text")
  routines=$("$structure" "$work_dir/text" 2>&1 >/dev/null | grep -c '^<.*>:$')
  lines=$(wc -l <"$work_dir/text")
  objdump_row "$name" "$routines" "$lines" "$objdump_seconds" \
    "$tool_seconds" \
    "$(awk -v a="$tool_seconds" -v b="$objdump_seconds" \
      'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
    "$(awk -v k="$tool_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
  rm -f "$work_dir/text"
}

echo
objdump_row input routines lines "objdump s" "structure s" "x objdump" \
  "peak MiB"
objdump_row ---------------------- -------: -------: --------: ----------: \
  --------: -------:
if [ -r "$archive" ]; then
  objdump_case "$(basename "$archive")" objdump -d -r -M intel "$archive"
fi
if [ -r "$program" ]; then
  cp "$program" "$work_dir/program" && strip "$work_dir/program" &&
    objdump_case "$(basename "$program"), stripped" \
      objdump -d -M intel "$work_dir/program"
fi
