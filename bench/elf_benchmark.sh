#!/usr/bin/env bash
# Times objdump disassembling an archive against `structure` reading the
# same archive directly (decoding, resolving jump tables, analysing and
# reporting every routine), side by side in one run, with the peak memory of
# each, and prints the jump-table census of the archive:
#
#   bench/elf_benchmark.sh [-a ARCHIVE] [-n RUNS] BUILD
#
# ARCHIVE defaults to the system's libsqlite3.a. Each side runs RUNS times
# (default 5) and the fastest run counts.
set -u
archive=/usr/lib/x86_64-linux-gnu/libsqlite3.a
runs=5
while getopts "a:n:" option; do
  case $option in
  a) archive=$OPTARG ;;
  n) runs=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 1 ]; then
  echo "usage: $0 [-a ARCHIVE] [-n RUNS] BUILD" >&2
  exit 2
fi
build=$(realpath "$1")
tool=$build/structure
census=$build/bench/jump_table_census
for needed in objdump /usr/bin/time "$tool" "$census"; do
  if ! command -v "$needed" >/dev/null; then
    echo "$0: '$needed' is missing" >&2
    exit 2
  fi
done
if [ ! -r "$archive" ]; then
  echo "$0: cannot read '$archive'" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the command RUNS times, both outputs thrown away; prints
# "SECONDS PEAK_KIB" of the fastest run.
fastest() {
  local best="" run seconds kib
  for ((run = 0; run < runs; ++run)); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r seconds kib <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best="$seconds $kib"
    fi
  done
  echo "$best"
}

read -r objdump_seconds objdump_kib < <(fastest objdump -d "$archive")
read -r relocs_seconds relocs_kib < <(fastest objdump -d -r "$archive")
read -r tool_seconds tool_kib < <(fastest "$tool" "$archive")
"$tool" "$archive" >/dev/null 2>"$work/reports"
status=$?
routines=$(grep -c '^<.*>:$' "$work/reports")

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "archive:   $archive ($routines routines reported, status $status)"
echo
printf '%-44s %9s %9s\n' "" seconds "peak MiB"
printf '%-44s %9s %9s\n' "objdump -d ARCHIVE" "$objdump_seconds" "$(mib "$objdump_kib")"
printf '%-44s %9s %9s\n' "objdump -d -r ARCHIVE" "$relocs_seconds" "$(mib "$relocs_kib")"
printf '%-44s %9s %9s\n' "structure ARCHIVE (every routine)" "$tool_seconds" "$(mib "$tool_kib")"
echo
awk -v t="$tool_seconds" -v o="$objdump_seconds" \
  'BEGIN { printf "structure / objdump -d time: %.2f\n", t / o }'
echo
"$census" "$archive"
