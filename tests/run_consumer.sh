#!/usr/bin/env bash
# Builds the example programs as another project would and runs them.
#
#   run_consumer.sh installed    SOURCE BUILD CMAKE CXX [CXXFLAGS]
#   run_consumer.sh pkgconfig    SOURCE BUILD CMAKE CXX [CXXFLAGS]
#   run_consumer.sh subdirectory SOURCE BUILD CMAKE CXX [CXXFLAGS]
#
# `installed` installs the build tree BUILD into a temporary prefix, checks
# what landed there and uses it through find_package; `pkgconfig` installs
# it too and compiles examples/elf_outputs.cpp with what pkg-config says;
# `subdirectory` adds the sources SOURCE with add_subdirectory. The consumer
# project is tests/consumer; CXXFLAGS go to its compiler and linker (the
# sanitizer build's flags, so that its libraries link). The example's tree
# of examples/if-then-else.lst must equal tests/consumer/if-then-else.tree;
# installed, elf_outputs must write for every routine of the system's libz.a
# and libsqlite3.a (those present) what the installed tool writes with
# --code and with --json, on both streams, with its exit status.
set -u
mode=$1 source=$2 build=$3 cmake=$4 cxx=$5 flags=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}

# Runs elf_outputs ($1) and the installed tool on the system archives.
compare_with_tool() {
  local program=$1 archive mode
  for archive in /usr/lib/x86_64-linux-gnu/libz.a /usr/lib/x86_64-linux-gnu/libsqlite3.a; do
    [ -f "$archive" ] || continue
    for mode in --code --json; do
      "$prefix/bin/structure" "$mode" "$archive" >"$work/tool.out" 2>"$work/tool.err"
      local tool_status=$?
      "$program" "$mode" "$archive" >"$work/example.out" 2>"$work/example.err"
      local example_status=$?
      [ "$tool_status" = "$example_status" ] ||
        fail "elf_outputs $mode $archive: status $example_status, the tool's $tool_status"
      cmp -s "$work/tool.out" "$work/example.out" ||
        fail "elf_outputs $mode $archive: standard output differs from the tool's"
      cmp -s "$work/tool.err" "$work/example.err" ||
        fail "elf_outputs $mode $archive: standard error differs from the tool's"
    done
  done
}

install_prefix() {
  prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
}

consumer_args=(-S "$source/tests/consumer" -B "$work/consumer"
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
  -DEXAMPLE_DIR="$source/examples")
case $mode in
pkgconfig)
  install_prefix
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  pkg-config --exists structure || fail "pkg-config does not find structure"
  [ "$(pkg-config --modversion structure)" = "$("$prefix/bin/structure" --version | cut -d' ' -f2)" ] ||
    fail "pkg-config's version is not the tool's"
  read -r -a pkg_flags < <(pkg-config --cflags --libs --static structure)
  read -r -a extra_flags <<<"$flags"
  "$cxx" -std=c++17 "${extra_flags[@]}" -o "$work/elf_outputs" \
    "$source/examples/elf_outputs.cpp" "${pkg_flags[@]}" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "building elf_outputs with pkg-config failed"; }
  compare_with_tool "$work/elf_outputs"
  exit 0
  ;;
installed)
  install_prefix
  for file in bin/structure share/man/man1/structure.1 \
    include/structure/StructuralAnalysis.h include/structure/ListingReader.h \
    include/structure/ControlFlowGraph.h include/structure/Structure.h \
    include/structure/Version.h lib/pkgconfig/structure.pc \
    share/doc/structure/LICENSE share/doc/structure/doc/outputs.md; do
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
targets=(region_tree)
[ "$mode" = installed ] && targets+=(elf_outputs)
"$cmake" --build "$work/consumer" --target "${targets[@]}" -j2 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "building the consumer failed"; }
"$work/consumer/example/region_tree" "$source/examples/if-then-else.lst" \
  >"$work/tree" || fail "the example program failed"
diff -u "$source/tests/consumer/if-then-else.tree" "$work/tree" ||
  fail "the example program's tree differs"
if [ "$mode" = installed ]; then
  compare_with_tool "$work/consumer/example/elf_outputs"
fi
