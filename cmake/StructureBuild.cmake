# Helpers shared by the project and by the fuzz project, which builds the same
# libraries again.
#
# Inside the project, every source includes the project's headers by bare
# name ("ControlFlowGraph.h") from the source folders ir/, analysis/, code/,
# readers/, readers/elf/, writers/ and cli/. Programs outside it include the public headers as
# <structure/ControlFlowGraph.h>, from the build tree and from an installed
# copy alike; only that include folder is handed on to them, so the project's
# source folders never shadow their own headers.
include_guard(GLOBAL)
include(GNUInstallDirs)

get_filename_component(STRUCTURE_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(STRUCTURE_SOURCE_FOLDERS
  ${STRUCTURE_SOURCE_ROOT}/ir
  ${STRUCTURE_SOURCE_ROOT}/analysis
  ${STRUCTURE_SOURCE_ROOT}/code
  ${STRUCTURE_SOURCE_ROOT}/readers
  ${STRUCTURE_SOURCE_ROOT}/readers/elf
  ${STRUCTURE_SOURCE_ROOT}/writers
  ${STRUCTURE_SOURCE_ROOT}/facade
  ${STRUCTURE_SOURCE_ROOT}/cli)

# The source folders, for the project's own programs (the tool, tests,
# benchmark, fuzzers); not installed.
add_library(structure_internal_headers INTERFACE)
target_include_directories(structure_internal_headers INTERFACE
  ${STRUCTURE_SOURCE_FOLDERS})

# structure_library(TARGET EXPORT_NAME SOURCE...)
#
# A library of the project: target TARGET, known to its users as
# structure::EXPORT_NAME (an alias in the build tree, the exported name in
# the installed package). C++17 is required of its users too.
function(structure_library target export_name)
  add_library(${target} ${ARGN})
  add_library(structure::${export_name} ALIAS ${target})
  # A shared build's libraries carry the version, and the major version in
  # their SONAME (libstructure_ir.so.1).
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_include_directories(${target} PRIVATE ${STRUCTURE_SOURCE_FOLDERS})
endfunction()

# structure_public_headers(TARGET HEADER...)
#
# Declares HEADER... (paths relative to the calling folder) as public headers
# of library TARGET: linked into ${PROJECT_BINARY_DIR}/include/structure for
# the build tree, installed into ${CMAKE_INSTALL_INCLUDEDIR}/structure. The
# headers include each other by bare name, which resolves in that folder.
function(structure_public_headers target)
  set(build_include ${PROJECT_BINARY_DIR}/include)
  file(MAKE_DIRECTORY ${build_include}/structure)
  foreach(header IN LISTS ARGN)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${source} ${build_include}/structure/${name}
      SYMBOLIC COPY_ON_ERROR)
    set_property(TARGET ${target} APPEND PROPERTY PUBLIC_HEADER ${source})
  endforeach()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${build_include}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()
