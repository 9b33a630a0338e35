#!/usr/bin/env bash
# Times `structure` reading every ELF file (archives, shared libraries,
# programs) under the system's library and program folders against
# `objdump -d` on the same file, one file after the other, and prints one
# line per file and the totals:
#
#   bench/elf_sweep.sh [-n RUNS] [-t SECONDS] [-j JOBS] [-l LIMIT] BUILD [FOLDER...]
#
# FOLDERs default to /usr/lib /usr/bin /usr/sbin /usr/libexec /lib /bin
# /sbin (links and files seen before skipped). Each side runs RUNS times
# (default 1) and the fastest run counts; a run over SECONDS (default 120)
# counts as a timeout. JOBS (default 1) is passed to `structure -j`. LIMIT
# stops after that many files. Both outputs go to /dev/null; the line
# gives the status of `structure`, both times in seconds, their ratio and
# both peak memories in MiB. Files `structure` refuses (status 1, such as
# files without code) are listed too, and counted apart.
set -u
runs=1
limit=0
seconds=120
jobs=1
while getopts "n:t:j:l:" option; do
  case $option in
  n) runs=$OPTARG ;;
  t) seconds=$OPTARG ;;
  j) jobs=$OPTARG ;;
  l) limit=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  echo "usage: $0 [-n RUNS] [-t SECONDS] [-j JOBS] [-l LIMIT] BUILD [FOLDER...]" >&2
  exit 2
fi
tool=$(realpath "$1")/structure
shift
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(/usr/lib /usr/bin /usr/sbin /usr/libexec /lib /bin /sbin)
for needed in objdump /usr/bin/time timeout "$tool"; do
  if ! command -v "$needed" >/dev/null; then
    echo "$0: '$needed' is missing" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fastest of $runs runs of "$@": "SECONDS PEAK_KIB STATUS" (status 124 on a
# timeout).
fastest() {
  local best="" best_peak=0 status=0
  for _ in $(seq "$runs"); do
    timeout "$seconds" /usr/bin/time -f "%e %M" -o "$work/time" "$@" \
      >/dev/null 2>&1
    status=$?
    # /usr/bin/time writes a line of its own first for a non-zero status.
    read -r s peak < <(tail -n 1 "$work/time" 2>/dev/null) || { s=$seconds; peak=0; }
    [ "$status" = 124 ] && { s=$seconds; peak=0; }
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN{exit !(a<b)}'; then
      best=$s
      best_peak=$peak
    fi
  done
  echo "$best $best_peak $status"
}

is_elf() {
  local head
  head=$(head -c 8 "$1" 2>/dev/null | od -An -c | tr -d ' \n')
  [[ $head == 177ELF* || $head == '!<arch>\n' ]]
}

printf '%-60s %6s %9s %9s %7s %9s %9s\n' file status objdump structure ratio "obj MiB" "str MiB"
count=0
declare -A seen
total_objdump=0
total_structure=0
refused=0
timeouts=0
worst=0
worst_file=""
while IFS= read -r -d '' file; do
  real=$(realpath "$file")
  [ -n "${seen[$real]:-}" ] && continue
  seen[$real]=1
  is_elf "$real" || continue
  read -r os om ostatus < <(fastest objdump -d "$real")
  read -r ss sm sstatus < <(fastest "$tool" -j "$jobs" "$real")
  ratio=$(awk -v a="$ss" -v b="$os" 'BEGIN{if (b > 0) printf "%.2f", a / b; else print "-"}')
  printf '%-60s %6s %9s %9s %7s %9.1f %9.1f\n' "$real" "$sstatus" "$os" "$ss" \
    "$ratio" "$(awk -v k="$om" 'BEGIN{print k/1024}')" \
    "$(awk -v k="$sm" 'BEGIN{print k/1024}')"
  [ "$sstatus" = 1 ] && refused=$((refused + 1))
  [ "$sstatus" = 124 ] && timeouts=$((timeouts + 1))
  total_objdump=$(awk -v a="$total_objdump" -v b="$os" 'BEGIN{print a+b}')
  total_structure=$(awk -v a="$total_structure" -v b="$ss" 'BEGIN{print a+b}')
  if awk -v a="$sm" -v b="$worst" 'BEGIN{exit !(a>b)}'; then
    worst=$sm
    worst_file=$real
  fi
  count=$((count + 1))
  [ "$limit" -gt 0 ] && [ "$count" -ge "$limit" ] && break
done < <(find "${folders[@]}" -xdev -type f -size +0 -print0 2>/dev/null | sort -z)
echo
echo "files: $count (structure refused $refused, timed out $timeouts)"
echo "objdump -d total seconds: $total_objdump"
echo "structure total seconds:  $total_structure"
awk -v a="$total_structure" -v b="$total_objdump" \
  'BEGIN{printf "structure / objdump: %.2f\n", b > 0 ? a / b : 0}'
echo "largest peak: $(awk -v k="$worst" 'BEGIN{printf "%.1f", k/1024}') MiB ($worst_file)"
