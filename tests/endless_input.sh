#!/usr/bin/env bash
# Inputs without end, or of one huge line: devices, pipes from generators,
# FIFOs and sparse files of 10 GB. Each run must end soon with one error line
# and status 1, reading only what its limits allow; a run that hangs is cut
# off by `timeout` and fails. Unless MEMORY_LIMIT is "off" (sanitizer builds
# reserve huge address space), each run also gets 1 GiB of address space, so
# unbounded growth ends in a failed allocation instead of a passing test.
#
#   tests/endless_input.sh STRUCTURE [MEMORY_LIMIT]
set -u
tool=$1
memory_limit=${2:-on}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

# expect NAME EXPECTED_ERROR COMMAND...: COMMAND's standard error and status.
expect() {
  local name=$1 expected=$2
  shift 2
  (
    [ "$memory_limit" = off ] || ulimit -v 1048576
    timeout 120 "$@" >"$work/out" 2>"$work/err"
  )
  local status=$?
  local err
  err=$(cat "$work/err")
  if [ $status -ne 1 ] || [ "$err" != "$expected" ] || [ -s "$work/out" ]; then
    echo "FAIL $name: status $status"
    echo "  expected: $expected"
    echo "  got:      $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

no_marker="error: no marker line (a line beginning with '_') in the first 1 MiB"
too_long="error: line too long (more than 255 characters)"

expect "/dev/zero" "/dev/zero:1: $too_long" "$tool" /dev/zero
expect "yes piped in" "<stdin>:524289: $no_marker" \
  bash -c 'yes | "$0" -' "$tool"
expect "10 GB of one line piped in" "<stdin>:1: $too_long" \
  bash -c 'head -c 10G /dev/zero | tr "\0" x | "$0" -' "$tool"

truncate -s 10G "$work/sparse"
expect "sparse file of 10 GB" "$work/sparse:1: $too_long" "$tool" "$work/sparse"
cp --sparse=always "$work/sparse" "$work/sparse-elf"
printf '\177ELF' | dd of="$work/sparse-elf" conv=notrunc status=none
expect "sparse ELF file of 10 GB" \
  "structure: cannot read '$work/sparse-elf': more than 1 GiB of ELF input to hold in memory" \
  "$tool" "$work/sparse-elf"

mkfifo "$work/yes-fifo"
yes >"$work/yes-fifo" 2>/dev/null &
pids+=($!)
expect "FIFO of yes" "$work/yes-fifo:524289: $no_marker" \
  "$tool" "$work/yes-fifo"

mkfifo "$work/body-fifo"
awk 'BEGIN { print "_f:"; for (i = 0; ; i++) printf "  %08X: nop\n", i }' \
  >"$work/body-fifo" 2>/dev/null &
pids+=($!)
expect "FIFO of a listing body without end" \
  "$work/body-fifo:4194306: error: routine '_f' has more than 4194304 instructions" \
  "$tool" "$work/body-fifo"

# A routine of objdump text past the limit is refused; the next is read.
routines() {
  echo "x.o:     file format elf64-x86-64"
  echo
  echo "0000000000001000 <big>:"
  awk 'BEGIN { pad = sprintf("%150s", "")
    for (i = 0; i < 900000; i++) printf "  %x:\t90\tnop    #%s\n", 4096 + i, pad }'
  echo
  echo "0000000000000000 <small>:"
  printf '   0:\tc3\tret\n'
}
expect "objdump routine past the limit, then another" "<big>:
<stdin>:785262: error: routine 'big' is larger than 128 MiB
<small>:
$(printf '\tBlock      \tentry\texit\tB1\t')
entry
exit
B1

Unstructured Branches:" bash -c "$(declare -f routines); routines | \"\$0\" -" "$tool"

[ $failures -eq 0 ]
