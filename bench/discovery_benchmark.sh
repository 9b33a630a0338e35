#!/usr/bin/env bash
# What function discovery costs when reading a stripped program, measured
# with farm-bench (paired runs, medians quoted):
#
#   bench/discovery_benchmark.sh [-n RUNS] BUILD PROGRAM...
#
# For each PROGRAM:
# - listing its routines (`routine_bounds`: the file loaded, its routines
#   bounded, discovery included, nothing decoded for the reports) against
#   reading it whole (`structure PROGRAM`: every routine decoded, analysed
#   and reported): the share of the whole read that loading and discovery
#   take together, an upper bound of discovery's own;
# - when PROGRAM has a symbol table: reading a stripped copy, whose routines
#   discovery finds, against reading PROGRAM, whose routines its symbols
#   give (the routines are the same; the ratio is what discovery adds).
set -u
runs=5
while getopts "n:" option; do
  case $option in
  n) runs=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  echo "usage: $0 [-n RUNS] BUILD PROGRAM..." >&2
  exit 2
fi
build=$(realpath "$1")
shift
tool=$build/structure
bounds=$build/bench/routine_bounds
for needed in farm-bench strip readelf "$tool" "$bounds"; do
  if ! command -v "$needed" >/dev/null; then
    echo "$0: '$needed' is missing" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the median A/B cpu ratio of farm-bench's report in $work/report.
ratio() {
  awk '/^A\/B cpu/ { print $4 }' "$work/report"
}
median_cpu() {
  awk -v side="$1" '$1 == side && $2 == "cpu" { print $5 }' "$work/report"
}

for program in "$@"; do
  if [ ! -r "$program" ]; then
    echo "$0: cannot read '$program'" >&2
    exit 2
  fi
  routines=$("$bounds" "$program" | wc -l)
  farm-bench -n "$runs" --timeout 3600 \
    --vs "sh -c 'exec $tool $program >/dev/null 2>&1'" \
    -- sh -c "exec $bounds $program >/dev/null" >"$work/report" 2>&1
  echo "$program: $routines routines; load and discovery $(median_cpu A) s" \
    "cpu, whole read $(median_cpu B) s: ratio $(ratio)"
  if readelf -S "$program" | grep -q ' \.symtab '; then
    strip -o "$work/stripped" "$program"
    found=$("$bounds" "$work/stripped" | wc -l)
    farm-bench -n "$runs" --timeout 3600 \
      --vs "sh -c 'exec $tool $program >/dev/null 2>&1'" \
      -- sh -c "exec $tool $work/stripped >/dev/null 2>&1" >"$work/report" 2>&1
    echo "  stripped ($found routines) $(median_cpu A) s against symbols" \
      "($routines routines) $(median_cpu B) s: ratio $(ratio)"
  fi
done
