# Helpers shared by the project's CMake files.

# vask_library(<target> <folder> [DEPS ...] [EXCLUDE regex...])
# One static library per source folder; every .cpp/.c in the folder (not its
# sub-folders) belongs to it, except files matched by EXCLUDE.
function(vask_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/Src/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/Src/${folder}/*.c)
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${rx}")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/Src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # A folder that holds only headers so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/Src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vask_test(<folder> [DEPS ...])
# One test program per folder under Tests/, built from every .cpp in it.
function(vask_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "" name "Test${folder}")
  add_executable(${name} ${sources} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VASK_TEST_TARGETS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Src ${CMAKE_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
      VASK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/Tests/Fixtures"
      VASK_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # The headless drivers reach every test through env: a list given as the
  # ENVIRONMENT property would keep only its first entry on the way through
  # the test discovery.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;SDL_VIDEODRIVER=offscreen;ALSOFT_DRIVERS=null;SDL_AUDIODRIVER=dummy")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()

# vask_benches(<folder> [DEPS ...])
# Every .cpp in Bench/<folder> is one benchmark program named after the file.
function(vask_benches folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Bench/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    string(REPLACE "/" "" prefix "Bench${folder}")
    vask_bench(${prefix}${stem} ${source} DEPS ${ARG_DEPS})
  endforeach()
endfunction()

# vask_bench(<name> <source> [DEPS ...])
function(vask_bench name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
