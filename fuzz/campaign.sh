#!/usr/bin/env bash
# Runs every fuzz target on CORES processes (all the machine's cores by
# default) for SECONDS, from the seed corpora that seeds.sh makes, and sums
# what they did: per target the processes, the executions and the rate per
# process. The processes of one target share its corpus folder
# WORK/corpus-TARGET, each picking up what the others add; their logs are
# WORK/TARGET.log, WORK/TARGET-1.log, ... A finding is written to
# WORK/TARGET-crash-... (or -leak-, -timeout-, -oom-) and makes the script
# fail, with the end of every log that reports one.
#
#   fuzz/campaign.sh [-j CORES] FUZZ_BUILD SECONDS WORK [GENERATOR]
#
# The cores go to the targets in turn (fuzz_structured, fuzz_listing,
# fuzz_elf), so that with 3 each target has one.
set -euo pipefail
usage="usage: fuzz/campaign.sh [-j CORES] FUZZ_BUILD SECONDS WORK [GENERATOR]"
cores=$(nproc)
if [ "${1:-}" = -j ]; then
  cores=${2:-}
  shift 2 || true
fi
if [ $# -lt 3 ] || ! [[ $cores =~ ^[1-9][0-9]*$ ]]; then
  echo "$usage" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
mkdir -p "$3"
work=$(cd "$3" && pwd)
generator=${4:-}

"$root/fuzz/seeds.sh" "$build" "$work" "$generator"

# Allocations record 5 frames of their stack instead of 30 and are not
# filled: the sanitizer's bookkeeping of the many small allocations of the
# analysis would otherwise take a third of each run. A finding reproduces
# with any options.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=5:max_malloc_fill_size=0}

# -timeout turns a hang into a finding; leaks are findings by default. A
# feature stops counting as rare once it was met 16 times (255 by default):
# the fuzzer looks up every feature of every run among the rare ones, which
# took more than half of fuzz_listing's time, and the lower bound doubled
# its rate with no less coverage.
common=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048
  -entropic_feature_frequency_threshold=16 -print_final_stats=1)
declare -A options=(
  [fuzz_listing]="-dict=$root/fuzz/listing.dict"
  [fuzz_structured]="-max_len=384"
  [fuzz_elf]="-max_len=16384"
)
declare -A seeds=(
  [fuzz_listing]=listing [fuzz_structured]=structured [fuzz_elf]=elf
)
targets=(fuzz_structured fuzz_listing fuzz_elf)
declare -A processes=([fuzz_structured]=0 [fuzz_listing]=0 [fuzz_elf]=0)
for ((i = 0; i < cores; ++i)); do
  target=${targets[i % 3]}
  processes[$target]=$((processes[$target] + 1))
done

# Every target runs at least once, whatever CORES says.
pids=()
for target in "${targets[@]}"; do
  count=${processes[$target]}
  [ "$count" -gt 0 ] || count=1
  processes[$target]=$count
  for ((k = 0; k < count; ++k)); do
    log=$work/$target.log
    [ "$k" -eq 0 ] || log=$work/$target-$k.log
    # shellcheck disable=SC2086
    nice -n 10 "$build/$target" "${common[@]}" ${options[$target]} \
      -artifact_prefix="$work/${seeds[$target]}-" \
      "$work/corpus-${seeds[$target]}" "$work/seeds-${seeds[$target]}" \
      >"$log" 2>&1 &
    pids+=($!)
  done
done

status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for target in "${targets[@]}"; do
  logs=("$work/$target.log")
  for ((k = 1; k < processes[$target]; ++k)); do
    logs+=("$work/$target-$k.log")
  done
  executions=$(cat "${logs[@]}" |
    awk '/^stat::number_of_executed_units/ {sum += $2} END {print sum + 0}')
  echo "$target: $executions executions on ${processes[$target]}" \
    "process(es), $((executions / processes[$target] / seconds)) a second each"
done
if [ $status -ne 0 ]; then
  for log in "$work"/fuzz_*.log; do
    if grep -qE '^==[0-9]+==|^SUMMARY|deadly signal|Test unit written' "$log"; then
      echo "--- end of $log"
      tail -n 60 "$log"
    fi
  done
  echo "fuzzing found a problem; see the logs and artifacts in $work" >&2
fi
exit $status
