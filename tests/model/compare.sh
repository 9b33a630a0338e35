#!/usr/bin/env bash
# Compares the tool against the Python model on generated listings.
#
#   tests/model/compare.sh TOOL N [FIRST_SEED]
#
# Generates the listings of seeds FIRST_SEED .. FIRST_SEED+N-1 (default first
# seed 1), runs TOOL and the model on each, and compares standard error and
# exit status byte for byte. Listings the model's reader refuses are skipped.
# Each differing seed is printed and kept in a temporary folder as
# SEED.lst, SEED.tool.err, SEED.tool.out, SEED.model.err and SEED.status
# (both exit statuses); the tool must also leave standard output empty. Exit status 1 when any seed differs.
#
# BLOCKS, when set, is handed to the generator as the listing size.
# FRAGMENTS=1 runs both in fragments mode (--fragments).
# JOBS (default 4) runs that many seeds at once; TIMEOUT (default 20 seconds)
# bounds each run, a run that times out counts as status 124.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 TOOL N [FIRST_SEED]" >&2
  exit 2
fi
tool=$(realpath "$1")
count=$2
first=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
keep=$(mktemp -d "${TMPDIR:-/tmp}/structure-compare.XXXXXX")
export tool here keep
export TIMEOUT=${TIMEOUT:-20}
export BLOCKS=${BLOCKS:-}
mode=
[ "${FRAGMENTS:-}" = 1 ] && mode=--fragments
export mode

check_seed() {
  seed=$1
  work=$(mktemp -d "$keep/run.XXXXXX")
  python3 "$here/random_listing.py" "$seed" $BLOCKS >"$work/l.lst"
  timeout "$TIMEOUT" python3 "$here/structure_model.py" $mode "$work/l.lst" \
    >/dev/null 2>"$work/model.err"
  model_status=$?
  if [ "$model_status" = 1 ] && [ "$(cat "$work/model.err")" = REFUSED ]; then
    rm -rf "$work"
    echo "skip $seed"
    return
  fi
  timeout "$TIMEOUT" "$tool" $mode "$work/l.lst" >"$work/tool.out" 2>"$work/tool.err"
  tool_status=$?
  # The tool writes nothing to standard output on a normal run or a stuck one.
  if [ "$tool_status" = "$model_status" ] && [ ! -s "$work/tool.out" ] &&
    cmp -s "$work/tool.err" "$work/model.err"; then
    echo "same $seed $model_status"
  else
    mv "$work/l.lst" "$keep/$seed.lst"
    mv "$work/tool.err" "$keep/$seed.tool.err"
    mv "$work/model.err" "$keep/$seed.model.err"
    mv "$work/tool.out" "$keep/$seed.tool.out"
    echo "tool $tool_status model $model_status" >"$keep/$seed.status"
    echo "differ $seed tool=$tool_status model=$model_status"
  fi
  rm -rf "$work"
}
export -f check_seed

seq "$first" $((first + count - 1)) |
  xargs -P "${JOBS:-4}" -I{} bash -c 'check_seed {}' >"$keep/results"

differ=$(grep -c '^differ' "$keep/results")
same=$(grep -c '^same' "$keep/results")
skipped=$(grep -c '^skip' "$keep/results")
stuck=$(grep -c '^same .* 3$' "$keep/results")
grep '^differ' "$keep/results" | sort -k2 -n
echo "seeds $first..$((first + count - 1)): $same same ($stuck of them stuck)," \
  "$differ differ, $skipped skipped; kept in $keep"
[ "$differ" = 0 ]
