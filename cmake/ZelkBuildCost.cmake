# What keeps a clean build short on a small CI machine: ccache, lld, and
# lighter code generation for test and benchmark code.
#
# Measured on two cores: full debug info and -O2 made up half of a test
# file's compile time, and linking each test with ld.bfd a tenth of the build.
# A shared precompiled header gained nothing: the front end's time goes to
# template instantiation, not header parsing, and reading the compiled
# header cost small files seconds.

option(ZELK_LLD "Link with lld when it is installed" ON)
# The library files of one folder include the same QCoro, Qt and record codec
# templates; compiled together, each batch instantiates them once (42 % less
# CPU for the api, model and platform libraries). A change to one file
# rebuilds its batch; -DZELK_UNITY=OFF while iterating on one library.
option(ZELK_UNITY "Compile the client's and the development server's libraries in batches" ON)
set(ZELK_UNITY_BATCH 8 CACHE STRING "Files per batch of a library built in batches")

# Tests and benchmarks keep line tables for backtraces and test code is
# optimised less; the client, the code under test and the benchmarks' own
# code keep -O2, and the client full debug info. The development server only
# ever serves tests and a developer's run, so it builds like test code: its
# route files spent half their compile time in -O2 code generation. -O1,
# not -O0: unoptimised, the coroutine-heavy test files took 28 % more CPU to
# compile into objects twice the size (-Og gained nothing).
set(ZELK_TEST_FLAGS "$<$<CONFIG:RelWithDebInfo>:-O1>" "$<$<CONFIG:RelWithDebInfo>:-g1>")
set(ZELK_BENCH_FLAGS "$<$<CONFIG:RelWithDebInfo>:-g1>")

# The test build has no use for the client's full debug info, which was a
# third of its libraries' compile; a developer's run keeps it.
option(ZELK_FULL_DEBUG_INFO "Compile the client with full debug info (line tables only when OFF)" ON)

# bytecode: no C++ from the QML compiler for any module, to measure the
# runtime against; aot keeps it in every module that does not opt out.
set(ZELK_QML_COMPILE aot CACHE STRING "How QML is compiled: aot or bytecode")
set_property(CACHE ZELK_QML_COMPILE PROPERTY STRINGS aot bytecode)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  # A second clone in another folder hits the cache only when paths under
  # the checkout reach the compiler relative (so __FILE__ names no folder)
  # and the build folder is not hashed; objects then keep the first clone's
  # folder in their debug info. Where the machine's ccache is not set up so,
  # each compile is told; env costs ~20 ms a compile, so only then.
  execute_process(COMMAND ${CCACHE_PROGRAM} -k base_dir OUTPUT_VARIABLE base OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${CCACHE_PROGRAM} -k hash_dir OUTPUT_VARIABLE hash_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(FIND "${PROJECT_SOURCE_DIR}/" "${base}/" at)
  find_program(ZELK_ENV env)
  if((base STREQUAL "" OR NOT at EQUAL 0 OR NOT hash_dir STREQUAL "false")
     AND ZELK_ENV AND PROJECT_BINARY_DIR MATCHES "^${PROJECT_SOURCE_DIR}/")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ZELK_ENV} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  endif()
endif()
# Every object is dated at its compile's start, so a source changed while the
# build ran (a checkout beside it) is newer than the object and built again;
# Ninja 1.11 kept such an object, built from the old text, for good.
set(ZELK_COMPILE_FROM_START ${PROJECT_SOURCE_DIR}/cmake/compile-from-start.sh)
list(PREPEND CMAKE_CXX_COMPILER_LAUNCHER /bin/sh ${ZELK_COMPILE_FROM_START})

if(ZELK_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZELK_HAVE_LLD)
  if(ZELK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Code the Qt tools write for the client (compiled QML, moc output, type
# registrations, resources) keeps -O2 but only line tables: nobody steps
# through it, and full debug info was a third of its compile time.
set(ZELK_GENERATED_FLAGS "$<$<CONFIG:RelWithDebInfo>:-g1>")

function(_zelk_lighten_generated target dir)
  get_target_property(sources ${target} SOURCES)
  get_target_property(bin ${target} BINARY_DIR)
  set(generated "")
  foreach(src IN LISTS sources)
    if(src MATCHES "(/\\.rcc/|qmltyperegistrations\\.cpp$|_qmlcache_loader\\.cpp$|_init\\.cpp$|/qrc_[^/]*\\.cpp$)")
      list(APPEND generated ${src})
    endif()
  endforeach()
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    list(APPEND generated "${bin}/${target}_autogen/mocs_compilation.cpp")
  endif()
  if(generated)
    set_source_files_properties(${generated} TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS "${ZELK_GENERATED_FLAGS}")
  endif()
endfunction()

# Each file the QML compiler writes spent most of its ~4.4 s compile reading
# the QML engine's headers; a module's files are compiled as one, like the
# library batches (86 % less CPU over all modules). Every file has a
# namespace of its own, so they do not clash.
function(_zelk_qml_compile target)
  get_target_property(uri ${target} QT_QML_MODULE_URI)
  if(NOT uri)
    return()
  endif()
  if(ZELK_QML_COMPILE STREQUAL "bytecode")
    zelk_qml_bytecode_only(${target})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/.*_(qml|js|mjs)\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  get_target_property(bin ${target} BINARY_DIR)
  set(batch "${bin}/.rcc/qmlcache/${target}_qml_batch.cpp")
  set(text "// Generated: the QML compiler's files of ${target}, compiled as one.\n")
  # By names from the batch's own folder: an absolute one made every other
  # clone miss ccache's direct mode and preprocess the whole batch first.
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel "${bin}/.rcc/qmlcache" "${src}")
    string(APPEND text "#include \"${rel}\"\n")
  endforeach()
  set(old "")
  if(EXISTS ${batch})
    file(READ ${batch} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${batch} "${text}")
  endif()
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch})
  set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "${ZELK_GENERATED_FLAGS}" OBJECT_DEPENDS "${sources}"
    SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(_zelk_output_dir target out)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# A test's paths into the checkout (its scenes, the screenshot folder, a
# helper executable) become paths from the test's own folder: an absolute
# one put the checkout's folder into the object, and a second clone missed
# the cache on every such test.
function(_zelk_relative_test_paths target)
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  if(NOT defs)
    return()
  endif()
  _zelk_output_dir(${target} from)
  set(result "")
  set(changed OFF)
  foreach(def IN LISTS defs)
    if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
      set(name ${CMAKE_MATCH_1})
      set(value ${CMAKE_MATCH_2})
      set(file "")
      if(value MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
        _zelk_output_dir(${CMAKE_MATCH_1} dir)
        set(file "/$<TARGET_FILE_NAME:${CMAKE_MATCH_1}>")
        set(value ${dir})
      endif()
      string(FIND "${value}/" "${PROJECT_SOURCE_DIR}/" at)
      if(at EQUAL 0 AND NOT value MATCHES "[$<>]")
        file(RELATIVE_PATH value ${from} ${value})
        if(value STREQUAL "")
          set(value .)
        endif()
        set(def "${name}=\"${value}${file}\"")
        set(changed ON)
      endif()
    endif()
    list(APPEND result "${def}")
  endforeach()
  if(changed)
    set_target_properties(${target} PROPERTIES COMPILE_DEFINITIONS "${result}")
    if(NOT TARGET zelk_in_executable_folder)
      add_library(zelk_in_executable_folder OBJECT ${PROJECT_SOURCE_DIR}/cmake/in-executable-folder.cpp)
    endif()
    target_link_libraries(${target} PRIVATE zelk_in_executable_folder)
  endif()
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

# Called once after every folder is added, so a target added under tests/ or
# bench/ in the usual way is covered without a line of its own.
function(zelk_tune_targets)
  _zelk_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(ZELK_UNITY AND type MATCHES "LIBRARY$" AND rel MATCHES "^(src|devserver)(/|$)")
      # A file with its own compile options (the generated code above) is
      # left out of the batches by CMake and keeps them.
      # The development server's route files share more templates: batches
      # twice the size took 28 % less CPU there, but 15 % more for the chat
      # and API libraries, whose one-file change also grew.
      set(batch ${ZELK_UNITY_BATCH})
      if(rel MATCHES "^devserver(/|$)")
        math(EXPR batch "${ZELK_UNITY_BATCH} * 2")
      endif()
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
      # A batch includes its files by absolute path: __FILE__ in them named
      # the checkout's folder, and a second clone missed the cache.
      target_compile_options(${t} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
      # GCC takes every file of a batch for a header and warns about each
      # coroutine frame that holds a file-local type.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    if(type STREQUAL "EXECUTABLE" AND rel MATCHES "^(tests|bench)(/|$)")
      _zelk_relative_test_paths(${t})
    endif()
    if(rel MATCHES "^(tests|devserver)(/|$)")
      target_compile_options(${t} PRIVATE ${ZELK_TEST_FLAGS})
    elseif(rel MATCHES "^bench(/|$)")
      target_compile_options(${t} PRIVATE ${ZELK_BENCH_FLAGS})
    else()
      _zelk_lighten_generated(${t} ${dir})
      if(NOT ZELK_FULL_DEBUG_INFO)
        target_compile_options(${t} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-g1>")
      endif()
      _zelk_qml_compile(${t})
    endif()
  endforeach()
endfunction()

# The QML compiler's C++ differs from run to run (see the wrapper), which
# made every fresh build compile all of it again even with a warm cache. The
# wrapper stands in for the tool everywhere Qt's module functions call it.
function(zelk_stable_qml_compiler)
  if(NOT TARGET Qt6::qmlcachegen)
    return()
  endif()
  get_target_property(real Qt6::qmlcachegen LOCATION)
  set(ZELK_QMLCACHEGEN "${real}")
  set(wrapper "${PROJECT_BINARY_DIR}/qmlcachegen-stable")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qmlcachegen-stable.in ${wrapper} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  _zelk_wrap_tool(Qt6::qmlcachegen ${wrapper})
endfunction()

# Stands the same wrapper in for an imported Qt tool in every configuration.
function(_zelk_wrap_tool target wrapper)
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${wrapper}")
  foreach(config IN LISTS configs)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${config} "${wrapper}")
  endforeach()
endfunction()

# Resources carry the last commit's time in place of the files' (Debian's
# own packages build the same way), tests neither folder of their checkout:
# nothing here reads QFINDTESTDATA's folders, and QTest's main wrote the
# build folder into every test object.
function(zelk_checkout_free_qt)
  if(TARGET Qt6::Test)
    get_target_property(defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${defs}")
  endif()
  if(NOT TARGET Qt6::rcc)
    return()
  endif()
  find_package(Git QUIET)
  set(ZELK_SOURCE_DATE "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ZELK_SOURCE_DATE
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT ZELK_SOURCE_DATE MATCHES "^[0-9]+$")
    return()
  endif()
  get_target_property(ZELK_RCC Qt6::rcc LOCATION)
  set(wrapper "${PROJECT_BINARY_DIR}/rcc-stable")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/rcc-stable.in ${wrapper} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  _zelk_wrap_tool(Qt6::rcc ${wrapper})
endfunction()

# For the QML of screens that open once in a while: bytecode only, no C++
# from the QML compiler; kept only where the screen's opening-time goal
# still held with bytecode. Elsewhere the compiled C++ pays: the sidebar's
# rows took about twice as long to make and draw with bytecode.
function(zelk_qml_bytecode_only target)
  get_target_property(args ${target} QT_QMLCACHEGEN_ARGUMENTS)
  if(NOT "--only-bytecode" IN_LIST args)
    set_property(TARGET ${target} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  endif()
endfunction()
