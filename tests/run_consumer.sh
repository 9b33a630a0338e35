#!/usr/bin/env bash
# Builds the example program as another project would and runs it.
#
#   run_consumer.sh installed    SOURCE BUILD CMAKE CXX [CXXFLAGS]
#   run_consumer.sh subdirectory SOURCE BUILD CMAKE CXX [CXXFLAGS]
#
# `installed` installs the build tree BUILD into a temporary prefix, checks
# what landed there and uses it through find_package; `subdirectory` adds the
# sources SOURCE with add_subdirectory. The consumer project is
# tests/consumer; CXXFLAGS go to its compiler and linker (the sanitizer
# build's flags, so that its libraries link). The example's tree of
# examples/if-then-else.lst must equal tests/consumer/if-then-else.tree.
set -u
mode=$1 source=$2 build=$3 cmake=$4 cxx=$5 flags=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}

consumer_args=(-S "$source/tests/consumer" -B "$work/consumer"
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
  -DEXAMPLE_DIR="$source/examples")
case $mode in
installed)
  prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
  for file in bin/structure share/man/man1/structure.1 \
    include/structure/StructuralAnalysis.h include/structure/ListingReader.h \
    include/structure/ControlFlowGraph.h share/doc/structure/LICENSE \
    share/doc/structure/doc/outputs.md; do
    [ -s "$prefix/$file" ] || fail "not installed, or empty: $file"
  done
  "$prefix/bin/structure" "$source/examples/if-then-else.lst" \
    2>"$work/reports" || fail "the installed tool failed"
  diff -u "$source/tests/golden/if-then-else.expected" "$work/reports" ||
    fail "the installed tool's reports differ"
  consumer_args+=(-DCMAKE_PREFIX_PATH="$prefix")
  ;;
subdirectory)
  consumer_args+=(-DSTRUCTURE_SOURCE_DIR="$source")
  ;;
*)
  fail "unknown mode '$mode'"
  ;;
esac

"$cmake" "${consumer_args[@]}" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configuring the consumer failed"; }
"$cmake" --build "$work/consumer" --target region_tree -j2 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "building the consumer failed"; }
"$work/consumer/example/region_tree" "$source/examples/if-then-else.lst" \
  >"$work/tree" || fail "the example program failed"
diff -u "$source/tests/consumer/if-then-else.tree" "$work/tree" ||
  fail "the example program's tree differs"
