# Writes the build's version and commit into OUT, rewriting it only when
# they changed so that a build without a new commit recompiles nothing.
# Run with -DSOURCE_DIR=... -DOUT=... -DVERSION=...
find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  endif()
endif()
set(text "// Written by cmake/BuildInfo.cmake.\n#include \"model/BuildInfo.h\"\n\nQString BuildInfo::version() { return QStringLiteral(\"${VERSION}\"); }\nQString BuildInfo::commit() { return QStringLiteral(\"${commit}\"); }\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
