# What keeps a clean build short on a small CI machine: ccache, lld, lighter
# code generation for test and benchmark code, and one precompiled header
# shared by every target whose flags agree.

option(ZELK_PCH "Precompile the common Qt, QCoro and standard headers" ON)
option(ZELK_LLD "Link with lld when it is installed" ON)

# Full debug info and -O2 made up most of a test's compile time. Tests and
# benchmarks keep line tables for backtraces and test code is optimised less;
# the client and the code under test keep -O2 and full debug info, and the
# benchmarks -O2.
set(ZELK_BENCH_FLAGS "$<$<CONFIG:RelWithDebInfo>:-g1>")
set(ZELK_TEST_FLAGS "$<$<CONFIG:RelWithDebInfo>:-O1>" "$<$<CONFIG:RelWithDebInfo>:-g1>")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Without these ccache refuses every compile that uses the precompiled
  # header; its content is hashed anyway, only its mtime is ignored.
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    ${CCACHE_PROGRAM})
endif()

if(ZELK_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZELK_HAVE_LLD)
  if(ZELK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The fuzz build's per-target sanitizer flags would make clang reject a
# shared header outright; GCC just skips a header that does not fit.
if(ZELK_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZELK_PCH OFF)
endif()

set(ZELK_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/ZelkPrecompiled.h)

# One compiled header per set of flags: GCC ignores a header compiled with
# other code-generation flags than the compile that reads it.
function(zelk_pch_donor name)
  cmake_parse_arguments(D "" "" "OPTIONS" ${ARGN})
  set(src ${PROJECT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "")
  endif()
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE Qt6::Core QCoro6::Core)
  target_compile_options(${name} PRIVATE ${D_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${ZELK_PCH_HEADER})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

function(_zelk_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zelk_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once after every folder is added, so a target added anywhere in the
# usual way is covered without a line of its own.
function(zelk_tune_targets)
  if(ZELK_PCH)
    zelk_pch_donor(zelk_pch)
    zelk_pch_donor(zelk_pch_tests OPTIONS ${ZELK_TEST_FLAGS})
  endif()
  _zelk_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$"
       OR t MATCHES "^zelk_pch")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    set(donor zelk_pch)
    if(rel MATCHES "^tests(/|$)")
      target_compile_options(${t} PRIVATE ${ZELK_TEST_FLAGS})
      set(donor zelk_pch_tests)
    elseif(rel MATCHES "^bench(/|$)")
      # A handful of files: not worth a header of their own.
      target_compile_options(${t} PRIVATE ${ZELK_BENCH_FLAGS})
      set(donor "")
    endif()
    # Qt's generated object libraries are small.
    if(ZELK_PCH AND donor AND NOT type STREQUAL "OBJECT_LIBRARY")
      target_precompile_headers(${t} REUSE_FROM ${donor})
    endif()
  endforeach()
endfunction()
