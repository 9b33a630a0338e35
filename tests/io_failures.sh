#!/usr/bin/env bash
# Inputs that cannot be read and outputs that cannot be written, set up with
# real descriptors: each run must give its exact status and standard error
# (an output that fails is checked for its status alone). A read error is
# never taken for the end of the input, and no run reaches the last-resort
# handler of `main`, whose line would differ from the expected one.
#
#   tests/io_failures.sh STRUCTURE TESTS_DIR
set -u
tool=$1
tests=$2
listing=$tests/golden/if-then-else.lst
object=$tests/elf/switches-pic.o
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME STATUS EXPECTED_ERROR COMMAND: runs COMMAND in bash with
# `$tool`, `$listing`, `$object` and `$work` set; its standard error goes to
# a file unless COMMAND redirects it itself. EXPECTED_ERROR "*" takes any.
expect() {
  local name=$1 expected_status=$2 expected=$3 command=$4
  tool=$tool listing=$listing object=$object work=$work \
    timeout 60 bash -c "$command" 2>"$work/err" >/dev/null
  local status=$?
  local err
  err=$(cat "$work/err")
  if [ $status -ne "$expected_status" ] ||
    { [ "$expected" != "*" ] && [ "$err" != "$expected" ]; }; then
    echo "FAIL $name: status $status"
    echo "  expected: $expected_status $expected"
    echo "  got:      $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Reading: a file whose bytes cannot be read, and standard input that is
# closed, a directory, or the memory of a live process (its first page is
# never mapped).
expect "file of unreadable memory" 1 \
  "structure: cannot read '/proc/self/mem': Input/output error" \
  '"$tool" /proc/self/mem'
expect "standard input of unreadable memory" 1 \
  "structure: cannot read '<stdin>': Input/output error" \
  '"$tool" - </proc/$PPID/mem'
expect "standard input of unreadable memory, objdump options" 1 \
  "structure: cannot read '<stdin>': Input/output error" \
  '"$tool" --list --function f - </proc/$PPID/mem'
expect "standard input closed" 1 \
  "structure: cannot read '<stdin>': Bad file descriptor" \
  '"$tool" - <&-'
expect "standard input a directory" 1 \
  "structure: cannot read '<stdin>': Is a directory" \
  '"$tool" - <"$work"'
expect "file a directory" 1 \
  "structure: cannot open '$work': Is a directory" \
  '"$tool" "$work"'
expect "no such file" 1 \
  "structure: cannot open '$work/none': No such file or directory" \
  '"$tool" "$work/none"'

# Writing: the reports on standard error, the structured output and the
# names on standard output, whichever input they come from.
expect "reports to a full disk" 1 "*" '"$tool" "$listing" 2>/dev/full'
expect "reports to a closed descriptor" 1 "*" '"$tool" "$listing" 2>&-'
expect "ELF reports to a full disk" 1 "*" '"$tool" "$object" 2>/dev/full'
expect "ELF reports to a closed descriptor" 1 "*" '"$tool" "$object" 2>&-'
expect "usage error to a full disk" 2 "*" '"$tool" --bad 2>/dev/full'
expect "DOT to a full disk" 1 \
  "structure: cannot write the output to standard output" \
  '"$tool" -q --dot "$listing" >/dev/full'
expect "code view to a closed descriptor" 1 \
  "structure: cannot write the output to standard output" \
  '"$tool" -q --code "$object" >&-'
expect "names to a full disk" 1 \
  "structure: cannot write the output to standard output" \
  '"$tool" --list "$object" >/dev/full'
expect "help to a full disk" 1 \
  "structure: cannot write the output to standard output" \
  '"$tool" --help >/dev/full'

[ $failures -eq 0 ]
