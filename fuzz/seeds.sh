#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in WORK/seeds-listing,
# WORK/seeds-structured and WORK/seeds-elf (made anew each time), and the
# corpus folders WORK/corpus-* where new inputs collect: the examples and the
# golden cases (and, when GENERATOR names the benchmark's generate_listing,
# small generated listings); for the ELF reader the checked-in object files,
# an archive of them and two stripped programs.
#
#   fuzz/seeds.sh FUZZ_BUILD WORK [GENERATOR]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: fuzz/seeds.sh FUZZ_BUILD WORK [GENERATOR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
generator=${3:-}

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

