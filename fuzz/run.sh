#!/usr/bin/env bash
# Runs the fuzz targets side by side for SECONDS each, from seed corpora made
# of the examples and the golden cases (and, when GENERATOR names the
# benchmark's generate_listing, of small generated listings); the ELF
# reader's from the checked-in object files and an archive of them. New inputs
# collect in WORK/corpus-*; a finding is written to WORK/ and makes the
# script fail.
#
#   fuzz/run.sh FUZZ_BUILD SECONDS WORK [GENERATOR]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: fuzz/run.sh FUZZ_BUILD SECONDS WORK [GENERATOR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
mkdir -p "$3"
work=$(cd "$3" && pwd)
generator=${4:-}

seeds_listing=$work/seeds-listing
seeds_structured=$work/seeds-structured
seeds_elf=$work/seeds-elf
rm -rf "$seeds_listing" "$seeds_structured" "$seeds_elf"
mkdir -p "$seeds_listing" "$seeds_structured" "$seeds_elf" \
  "$work/corpus-listing" "$work/corpus-structured" "$work/corpus-elf"
cp "$root"/tests/elf/*.o "$seeds_elf/"
if command -v ar >/dev/null; then
  (cd "$seeds_elf" && ar rc objects.a ./*.o)
fi
# Stripped programs, whose routines discovery finds from their FDEs, entry
# point and calls; and their `.eh_frame` sections alone, for the FDE reader.
if command -v gcc >/dev/null && command -v strip >/dev/null; then
  for pie in -pie -no-pie; do
    gcc -O2 "$pie" -o "$seeds_elf/program$pie" "$root/tests/elf/discovery.c"
    strip "$seeds_elf/program$pie"
    if command -v objcopy >/dev/null; then
      objcopy -O binary --only-section=.eh_frame "$seeds_elf/program$pie" \
        "$seeds_elf/frames$pie.raw"
      # The FDE reader takes the bytes after the first (the pointer size).
      { printf '\0'; cat "$seeds_elf/frames$pie.raw"; } >"$seeds_elf/frames$pie"
      rm "$seeds_elf/frames$pie.raw"
    fi
  done
fi
for listing in "$root"/examples/*.lst; do
  cp "$listing" "$seeds_listing/example-$(basename "$listing")"
done
for listing in "$root"/tests/golden/*.lst; do
  cp "$listing" "$seeds_listing/golden-$(basename "$listing")"
done
for text in "$root"/tests/objdump/*.objdump; do
  cp "$text" "$seeds_listing/objdump-$(basename "$text")"
done
if [ -n "$generator" ]; then
  for shape in chain ifelse nested loops gotos random; do
    for blocks in 8 30; do
      "$generator" "$shape" "$blocks" >"$seeds_listing/$shape-$blocks.lst"
    done
  done
fi
"$build/structured_seeds" "$seeds_structured" "$seeds_listing"/*.lst 2>&1 |
  tail -n 1

# -timeout turns a hang into a finding; leaks are findings by default.
common=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048
  -print_final_stats=1)
nice -n 10 "$build/fuzz_listing" "${common[@]}" -dict="$root/fuzz/listing.dict" \
  -artifact_prefix="$work/listing-" "$work/corpus-listing" "$seeds_listing" \
  >"$work/fuzz_listing.log" 2>&1 &
listing_pid=$!
nice -n 10 "$build/fuzz_structured" "${common[@]}" -max_len=384 \
  -artifact_prefix="$work/structured-" "$work/corpus-structured" \
  "$seeds_structured" >"$work/fuzz_structured.log" 2>&1 &
structured_pid=$!
nice -n 10 "$build/fuzz_elf" "${common[@]}" -max_len=16384 \
  -artifact_prefix="$work/elf-" "$work/corpus-elf" "$seeds_elf" \
  >"$work/fuzz_elf.log" 2>&1 &
elf_pid=$!

status=0
wait $listing_pid || status=1
wait $structured_pid || status=1
wait $elf_pid || status=1
for target in fuzz_listing fuzz_structured fuzz_elf; do
  echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" |
    tail -n 1 | awk '{print $2}') executions"
done
if [ $status -ne 0 ]; then
  for target in fuzz_listing fuzz_structured fuzz_elf; do
    echo "--- end of $work/$target.log"
    tail -n 60 "$work/$target.log"
  done
  echo "fuzzing found a problem; see the logs and artifacts in $work" >&2
fi
exit $status
