# What a static corvane is built from, as Debian records it: the source package of each
# library that became part of the program, at its exact version. Built-Using names the C
# library, whose licence asks that the source of what was linked in stays available;
# Static-Built-Using names the others (the C++ runtime, expat, the header-only Boost and
# RapidJSON), so that a security update of any of them is known to call for a rebuild of this
# package. Sets CORVANE_BUILT_USING and CORVANE_STATIC_BUILT_USING; both stay empty where dpkg
# does not know the files.

# The source package and version of the installed file `file`: "glibc (= 2.36-9+deb12u14)".
function(corvane_sourceof file out)
  set(${out} "" PARENT_SCOPE)
  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY OR NOT EXISTS "${file}")
    return()
  endif()
  get_filename_component(file "${file}" REALPATH)
  execute_process(COMMAND ${DPKG_QUERY} -S "${file}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status ERROR_QUIET)
  string(REGEX MATCH "^[^ ,]+: " package "${owner}")
  if(NOT status EQUAL 0 OR NOT package)
    return()
  endif()
  string(REGEX REPLACE ": $" "" package "${package}")
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
                  ${package} OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    set(${out} "${source}" PARENT_SCOPE)
  endif()
endfunction()

# The sources of `files`, each once, as a Debian package list.
function(corvane_sourcesof out)
  set(sources "")
  foreach(file ${ARGN})
    corvane_sourceof("${file}" source)
    if(source)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(JOIN sources ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(corvane_archive name out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

corvane_archive(libc.a LIBC_ARCHIVE)
corvane_archive(libstdc++.a LIBSTDCXX_ARCHIVE)
corvane_archive(libgcc_eh.a LIBGCC_ARCHIVE)
find_path(RAPIDJSON_HEADERS rapidjson/reader.h HINTS ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
corvane_sourcesof(CORVANE_BUILT_USING "${LIBC_ARCHIVE}")
corvane_sourcesof(CORVANE_STATIC_BUILT_USING "${LIBSTDCXX_ARCHIVE}" "${LIBGCC_ARCHIVE}"
                  "${EXPAT_ARCHIVE}" "${Boost_INCLUDE_DIRS}/boost/version.hpp"
                  "${RAPIDJSON_HEADERS}/rapidjson/reader.h")
