#!/usr/bin/env bash
# Peak memory and time of `structure` on routines of DEPTH if-thens nested
# in each other, as a listing and as an object file, for the three reports
# and for the code view (`-q --code`), beside a reference build when one is
# given:
#
#   bench/deep_nesting.sh [-r REFERENCE] BUILD [DEPTH...]
#
# DEPTH defaults to 10000 and 20000. Each level is `add`, `cmp` and a `jne`
# past its then-part; the reports of such a routine grow with the square of
# its depth (2.4 GB at 20,000), the code view and the memory must not. The
# outputs go to /dev/null; their sizes are printed.
set -u
reference=
while getopts "r:" option; do
  case $option in
  r) reference=$(realpath "$OPTARG") ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  echo "usage: $0 [-r REFERENCE] BUILD [DEPTH...]" >&2
  exit 2
fi
tool=$(realpath "$1")/structure
shift
depths=("$@")
[ ${#depths[@]} -gt 0 ] || depths=(10000 20000)
for needed in as /usr/bin/time "$tool"; do
  if ! command -v "$needed" >/dev/null; then
    echo "$0: '$needed' is missing" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A listing of DEPTH nested if-thens: two lines a level, the then-part, one
# line per level's end, and a ret; addresses 4 apart from 00401000.
make_listing() {
  awk -v n="$1" 'BEGIN {
    print "deep nesting"; print "_deep proc"
    a = 4198400
    for (i = 0; i < n; ++i) {
      printf "  %08X: add\n", a; a += 4
      printf "  %08X: %-11s %08X\n", a, "jne", 4198400 + 4 * (2 * n + 1 + (n - 1 - i)); a += 4
    }
    for (i = 0; i <= n; ++i) { printf "  %08X: add\n", a; a += 4 }
    printf "  %08X: ret\n", a
  }'
}

# The same shape in assembly, each level comparing with its own constant.
make_assembly() {
  awk -v n="$1" 'BEGIN {
    print ".text\n.globl deep\n.type deep,@function\ndeep:"
    for (i = 0; i < n; ++i)
      printf "  add $1, %%eax\n  cmp $%d, %%edi\n  jne .Lend%d\n", i % 128, i
    print "  add $3, %eax"
    for (i = n - 1; i >= 0; --i) printf ".Lend%d:\n  add $2, %%eax\n", i
    print "  ret\n.size deep, .-deep"
  }'
}

# One line: the run's seconds, peak memory and output sizes.
measure() {
  local name=$1 binary=$2 input=$3
  shift 3
  /usr/bin/time -o "$work/time" -f "%e %M" "$binary" "$@" "$input" \
    >"$work/out" 2>"$work/err"
  read -r seconds kilobytes <"$work/time"
  printf '  %-9s %-12s %8s s %8d MiB   stdout %11d   stderr %11d\n' \
    "$name" "${*:-reports}" "$seconds" $((kilobytes / 1024)) \
    "$(stat -c %s "$work/out")" "$(stat -c %s "$work/err")"
}

for depth in "${depths[@]}"; do
  make_listing "$depth" >"$work/deep.lst"
  make_assembly "$depth" >"$work/deep.s"
  as "$work/deep.s" -o "$work/deep.o"
  for input in deep.lst deep.o; do
    echo "$depth levels, $input ($(stat -c %s "$work/$input") bytes)"
    for options in "" "-q --code"; do
      # shellcheck disable=SC2086
      [ -z "$reference" ] ||
        measure reference "$reference" "$work/$input" $options
      # shellcheck disable=SC2086
      measure build "$tool" "$work/$input" $options
    done
  done
done
