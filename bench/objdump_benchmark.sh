#!/usr/bin/env bash
# Times objdump disassembling a large archive against `structure` reading,
# analysing and reporting every routine of that disassembly, side by side in
# one run, with the peak memory of each:
#
#   bench/objdump_benchmark.sh [-a ARCHIVE] [-n RUNS] BUILD
#
# ARCHIVE defaults to the system's libcrypto.a. Each side runs RUNS times
# (default 3) and the fastest run counts. The memory bound shows in a second
# pair of runs: `structure` on the largest routine of the text alone, which
# should need about as much memory as on the whole text.
set -u
archive=/usr/lib/x86_64-linux-gnu/libcrypto.a
runs=3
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
tool=$(realpath "$1")/structure
for needed in objdump /usr/bin/time "$tool"; do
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
text=$work/text

# Runs the command RUNS times; prints "SECONDS PEAK_KIB" of the fastest run.
# The command's standard output goes to $work/stdout, its standard error to
# /dev/null.
fastest() {
  local best="" run seconds kib
  for ((run = 0; run < runs; ++run)); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>/dev/null
    read -r seconds kib <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best="$seconds $kib"
    fi
  done
  echo "$best"
}

read -r objdump_seconds objdump_kib < <(fastest objdump -d -r -M intel "$archive")
mv "$work/stdout" "$text"
read -r tool_seconds tool_kib < <(fastest "$tool" "$text")
"$tool" "$text" >/dev/null 2>&1
status=$?

# The largest routine (most instruction lines) into a text of its own.
awk -v out="$work/largest" '
  /^[0-9a-fA-F]+ <.*>:$/ { flush(); name = $0; body = ""; n = 0; next }
  /^Disassembly of section/ { flush(); name = ""; next }
  name != "" { body = body $0 "\n"; if ($0 ~ /^ *[0-9a-fA-F]+:\t/) n++ }
  function flush() { if (name != "" && n > best) { best = n; keep = name "\n" body } }
  END {
    flush()
    printf "largest:     file format elf64-x86-64\n\n%s", keep > out
    print best
  }' "$text" >"$work/largest.count"
read -r largest_lines <"$work/largest.count"
read -r largest_seconds largest_kib < <(fastest "$tool" "$work/largest")

routines=$(grep -c '^<.*>:$' <("$tool" "$text" 2>&1 >/dev/null))
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "archive:   $archive"
echo "text:      $(wc -l <"$text") lines, $(mib $(($(wc -c <"$text") / 1024))) MiB, $routines routines, status $status"
echo
printf '%-44s %9s %9s\n' "" seconds "peak MiB"
printf '%-44s %9s %9s\n' "objdump -d -r -M intel ARCHIVE >TEXT" "$objdump_seconds" "$(mib "$objdump_kib")"
printf '%-44s %9s %9s\n' "structure TEXT (every routine)" "$tool_seconds" "$(mib "$tool_kib")"
printf '%-44s %9s %9s\n' "structure on the largest routine alone" "$largest_seconds" "$(mib "$largest_kib")"
echo
echo "largest routine: $largest_lines instructions"
awk -v t="$tool_seconds" -v o="$objdump_seconds" \
  'BEGIN { printf "structure / objdump time: %.2f\n", t / o }'
