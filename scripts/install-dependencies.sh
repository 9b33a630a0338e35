#!/bin/sh
# Installs the Debian packages that building and testing structure need and
# that are missing, through apt-get, as root or through sudo; does nothing
# when every one is installed.
#
#   scripts/install-dependencies.sh          the tool, the test suite, the
#                                            benchmark and the fuzz targets
#   scripts/install-dependencies.sh --tool   the tool alone
#
# Written for a fresh Debian 12 machine: the package lists are updated first
# and nothing is asked.
set -eu

# What a build of the tool alone needs (-DSTRUCTURE_TESTS=OFF
# -DSTRUCTURE_BENCH=OFF -DSTRUCTURE_EXAMPLES=OFF), and a C compiler for the
# examples.
tool_packages="cmake make gcc g++ pkg-config nlohmann-json3-dev libelf-dev
libdw-dev libzydis-dev"
# What the test suite adds (GoogleTest; Graphviz, the JSON Schema validator
# and Chromium for the DOT, JSON and HTML checks; the bzip2, zlib and SQLite
# archives it reads, the last two by the consumer of the installed library),
# and clang with its sanitizer and fuzzer runtimes for the fuzz targets.
test_packages="libgtest-dev graphviz python3 python3-jsonschema chromium
libbz2-dev zlib1g-dev libsqlite3-dev clang-14 libclang-rt-14-dev"

case "${1-}" in
--tool) packages=$tool_packages ;;
"") packages="$tool_packages $test_packages" ;;
*)
  echo "usage: $0 [--tool]" >&2
  exit 2
  ;;
esac

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q 'install ok installed'; then
    missing="$missing $package"
  fi
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "$0: missing packages:$missing; run as root or install sudo" >&2
  exit 1
fi
echo "installing:$missing"
$as_root apt-get update
# shellcheck disable=SC2086 # the package names are separate words
$as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends $missing
