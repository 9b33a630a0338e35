#!/usr/bin/env bash
# Runs the fuzz targets side by side for SECONDS, one process each, from the
# seed corpora that seeds.sh makes (the examples, the golden cases and, when
# GENERATOR names the benchmark's generate_listing, small generated
# listings; for the ELF reader the checked-in object files, an archive of
# them and two stripped programs). New inputs collect in WORK/corpus-*; a
# finding is written to WORK/ and makes the script fail. campaign.sh runs
# more processes a target.
#
#   fuzz/run.sh FUZZ_BUILD SECONDS WORK [GENERATOR]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: fuzz/run.sh FUZZ_BUILD SECONDS WORK [GENERATOR]" >&2
  exit 2
fi
exec "$(dirname "$0")/campaign.sh" -j 3 "$@"
