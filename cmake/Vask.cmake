# Helpers shared by the project's CMake files.

include(${CMAKE_CURRENT_LIST_DIR}/Layering.cmake)

# The layering graph: which library of the project uses which.
set(VASK_LAYERING_FILE ${CMAKE_SOURCE_DIR}/Src/Layering.txt)
vask_layering_read(${VASK_LAYERING_FILE} VASK_LAYER)
if(VASK_LAYER_ERRORS)
  list(JOIN VASK_LAYER_ERRORS "\n" message)
  message(FATAL_ERROR "${message}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VASK_LAYERING_FILE})

# Most of a test or benchmark unit's compile time goes to the headers it
# includes (GoogleTest's and the project's), so each test program and each
# benchmark program is compiled as one unit (a "unity" build): names at file
# scope, in an anonymous namespace or not, must not repeat between the
# sources of one program, and a `using namespace` at file scope reaches the
# sources after it. A whole program in one unit shows a clash as soon as it
# is written. While editing one test, VASK_UNITY_BATCH=1 compiles each source
# alone (faster to rebuild, but it hides clashes); N > 1 compiles batches of N.
set(VASK_UNITY_BATCH 0 CACHE STRING "Sources of a test or benchmark program compiled together (0: all, 1: each alone)")

# Each library is one unit too: a library's sources share most of their
# headers, and on two cores the whole build takes about two minutes less
# with one unit a library than with batches of eight (the libraries still
# compile side by side, and beside the test programs). The same rule holds:
# names at file scope must not repeat between the sources of one library.
set(VASK_UNITY_LIBRARY_BATCH 0 CACHE STRING "Sources of a library compiled together (0: all; VASK_UNITY_BATCH=1 compiles each alone)")

# vask_unity(<target> [<batch>])
function(vask_unity target)
  set(batch ${VASK_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(NOT VASK_UNITY_BATCH EQUAL 1 AND NOT batch EQUAL 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# vask_library(<target> <folder> [DEPS ...] [EXCLUDE regex...])
# One static library per source folder; every .cpp/.c in the folder and in
# the folders of its units (Src/Layering.txt), not in other sub-folders,
# belongs to it, except files matched by EXCLUDE. It links the
# libraries its line in Src/Layering.txt names (those built so far); DEPS
# adds the packages from outside the project.
function(vask_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  if(NOT target IN_LIST VASK_LAYER_LIBRARIES)
    message(FATAL_ERROR "${target} has no line in ${VASK_LAYERING_FILE}")
  endif()
  if(NOT folder STREQUAL VASK_LAYER_FOLDER_${target})
    message(FATAL_ERROR "${target} is built from Src/${folder}, but its line in "
                        "${VASK_LAYERING_FILE} names Src/${VASK_LAYER_FOLDER_${target}}")
  endif()
  vask_layering_reach(VASK_LAYER reach ${target})
  foreach(dep IN LISTS ARG_DEPS)
    if(dep IN_LIST VASK_LAYER_LIBRARIES AND NOT dep IN_LIST reach)
      message(FATAL_ERROR "${target} links ${dep}, which its line in ${VASK_LAYERING_FILE} does not reach")
    endif()
  endforeach()
  set(uses)
  foreach(use IN LISTS VASK_LAYER_USES_${target})
    list(APPEND uses "$<TARGET_NAME_IF_EXISTS:${use}>")
  endforeach()
  set(patterns)
  foreach(source_folder IN ITEMS ${folder} LISTS VASK_LAYER_UNITS_${target})
    list(APPEND patterns ${CMAKE_SOURCE_DIR}/Src/${source_folder}/*.cpp ${CMAKE_SOURCE_DIR}/Src/${source_folder}/*.c)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${rx}")
  endforeach()
  # The batches take the sources in the order of their file names, whichever
  # unit holds them: a file that moves to another unit leaves every batch,
  # and so the names each source shares a unit with, as it was.
  list(TRANSFORM sources REPLACE "^(.*/)([^/]+)$" "\\2|\\1\\2" OUTPUT_VARIABLE keyed)
  list(SORT keyed)
  list(TRANSFORM keyed REPLACE "^[^|]*[|]" "" OUTPUT_VARIABLE sources)
  if(sources)
    add_library(${target} STATIC ${sources})
    vask_unity(${target} ${VASK_UNITY_LIBRARY_BATCH})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/Src)
    target_link_libraries(${target} PUBLIC ${uses} ${ARG_DEPS})
  else()
    # A folder that holds only headers so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/Src)
    target_link_libraries(${target} INTERFACE ${uses} ${ARG_DEPS})
  endif()
endfunction()

# vask_test_options(<target>)
# The compile options every test program shares (and the target that holds
# their precompiled header, so that the header fits each of them).
function(vask_test_options target)
  # The code under test is the libraries', built with their optimisation; a
  # test program is mostly GoogleTest's macros, which optimisation takes more
  # than twice as long to compile and runs no faster (the whole suite's CPU
  # time was the same at -O0 and -O1).
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  # Code that g++ 12 takes from a precompiled header loses its system-header
  # mark, and the compiler's known false -Warray-bounds reports inside
  # std::string then show up in the test units; the warning stays on for the
  # libraries and programs. The same loss shows g++ 12's false
  # -Wstringop-overflow on std::string's move constructor: where operator+ or
  # a return moves a string, the inlined copy into the 16-byte small-string
  # buffer is reported with the length of a long string, a branch taken only
  # when the text fits that buffer.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  # SDL's flags define _REENTRANT in the programs that link it; the shared
  # precompiled header is only taken where the macros it saw are the same.
  target_compile_definitions(${target} PRIVATE _REENTRANT
      VASK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/Tests/Fixtures"
      VASK_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

# vask_test_pch_target()
# VaskTestPch: an object library of one empty unit that only builds the
# precompiled GoogleTest header the test programs reuse.
function(vask_test_pch_target)
  if(TARGET VaskTestPch)
    return()
  endif()
  set(unit ${CMAKE_BINARY_DIR}/VaskTestPch.cpp)
  if(NOT EXISTS ${unit})
    file(WRITE ${unit} "// Holds the test programs' precompiled header.\n")
  endif()
  add_library(VaskTestPch OBJECT ${unit})
  target_include_directories(VaskTestPch PRIVATE ${CMAKE_SOURCE_DIR}/Src ${CMAKE_SOURCE_DIR}/Tests)
  target_link_libraries(VaskTestPch PRIVATE GTest::gtest)
  target_precompile_headers(VaskTestPch PRIVATE <gtest/gtest.h>)
  vask_test_options(VaskTestPch)
endfunction()

# vask_test(<folder> [OWN_PCH] [DEPS ...])
# One test program per folder under Tests/, built from every .cpp in it.
function(vask_test folder)
  cmake_parse_arguments(ARG "OWN_PCH" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "" name "Test${folder}")
  add_executable(${name} ${sources} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Src ${CMAKE_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  # GoogleTest's headers take most of the time of a test unit: they are
  # compiled once, for all the test programs (a copy per program took close
  # to 90 MB of the build tree each), which share its target's options.
  # OWN_PCH: a program whose options differ from the others' (one compiled
  # position-independent) compiles the header for itself.
  if(ARG_OWN_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
  else()
    vask_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM VaskTestPch)
  endif()
  vask_unity(${name})
  vask_test_options(${name})
  # One CTest test per suite, listed when CTest runs (cmake/TestSuites.cmake);
  # the headless drivers reach every test through env.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${suites} CONTENT
"set(VASK_SUITE_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(VASK_SUITE_NAME ${name})
set(VASK_SUITE_LAUNCHER env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null SDL_AUDIODRIVER=dummy)
set(VASK_SUITE_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites})
endfunction()

# vask_benches(<folder> [DEPS ...])
# One benchmark program per folder under Bench/, Bench<Folder> (slashes
# dropped), built from every .cpp in it and the shared main of
# Bench/BenchMain.cpp.
function(vask_benches folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Bench/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "" name "Bench${folder}")
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/Bench/BenchMain.cpp)
  vask_unity(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # Benchmarks measure what the tests check, on the tests' fixtures; Bench/
  # holds what several benchmark programs share.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Src ${CMAKE_SOURCE_DIR}/Tests ${CMAKE_SOURCE_DIR}/Bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  add_dependencies(VaskBenches ${name})
endfunction()

# vask_build_targets(<variable> <folders>...)
# Sets <variable> to the targets defined in the given source folders and the
# folders below them, each once, in the order the folders are walked.
function(vask_build_targets variable)
  set(directories ${ARGN})
  set(found "")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
  endwhile()
  list(REMOVE_DUPLICATES found)
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# vask_layering_manifest(<file>)
# Writes, for the layering check, every target of the build that has no line
# in Src/Layering.txt (programs, tools, tests, benchmarks and their helper
# libraries): the project's targets it links, its include folders and its
# sources outside Src/ (a file under Src/ is checked with its folder's
# library). Paths under the source tree are written relative to it.
function(vask_layering_manifest file)
  vask_build_targets(targets ${CMAKE_SOURCE_DIR})
  set(text "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target IN_LIST VASK_LAYER_LIBRARIES OR type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    string(APPEND text "target ${target}\n")
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      # A library linked with a feature: $<LINK_LIBRARY:feature,library>.
      if(link MATCHES "^\\$<LINK_LIBRARY:[^,>]+,([^,>]+)>$")
        set(link ${CMAKE_MATCH_1})
      endif()
      if(TARGET ${link} AND NOT link MATCHES "::")
        string(APPEND text "link ${link}\n")
      endif()
    endforeach()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(includes ${target} INCLUDE_DIRECTORIES)
    foreach(include IN LISTS includes)
      if(include AND NOT include MATCHES "\\$<")
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${include})
        if(relative STREQUAL "")
          set(include ".")
        elseif(NOT relative MATCHES "^\\.\\./")
          set(include ${relative})
        endif()
        string(APPEND text "include ${include}\n")
      endif()
    endforeach()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
      if(NOT source MATCHES "^Src/" AND NOT source MATCHES "^\\.\\./")
        string(APPEND text "source ${source}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
