# Writes a C++ header that holds text files as string constants, so that a
# writer carries its page's style and script without reading files at run
# time:
#
#   cmake -DOUTPUT=HEADER -DNAMESPACE=NS -DASSETS="NAME=FILE;..." -P EmbedAssets.cmake
#
# Each NAME becomes `constexpr char NAME[]`, the bytes of FILE in a raw
# string literal.
set(text "// Made by cmake/EmbedAssets.cmake from the files it names; do not edit.\n#pragma once\n\nnamespace ${NAMESPACE} {\n")
foreach(asset IN LISTS ASSETS)
  string(FIND "${asset}" "=" split)
  string(SUBSTRING "${asset}" 0 ${split} name)
  math(EXPR from "${split} + 1")
  string(SUBSTRING "${asset}" ${from} -1 file)
  file(READ "${file}" content)
  string(FIND "${content}" ")asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's delimiter )asset\"")
  endif()
  string(APPEND text "\nconstexpr char ${name}[] = R\"asset(${content})asset\";\n")
endforeach()
string(APPEND text "\n} // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
