# Run by CTest (through each test program's TEST_INCLUDE_FILES entry): lists
# the program's GoogleTest suites and adds one CTest test per suite, named
# <Program>.<Suite>, that runs the suite's cases in one process.
#
# A process per case spent most of the test run's CPU time starting programs;
# a suite's cases share their fixture's code and run together as they would
# under the program alone, so a case that leaves state behind for the next
# one fails here too.
#
# Set by the including file: VASK_SUITE_PROGRAM (path of the program),
# VASK_SUITE_NAME (its target name), VASK_SUITE_LAUNCHER (the command that
# runs it, a list), VASK_SUITE_WORKDIR.

if(NOT EXISTS "${VASK_SUITE_PROGRAM}")
  add_test(${VASK_SUITE_NAME}.NOT_BUILT ${VASK_SUITE_PROGRAM})
  return()
endif()

# Listing the tests of a large program takes seconds on a busy machine.
execute_process(COMMAND ${VASK_SUITE_LAUNCHER} "${VASK_SUITE_PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${VASK_SUITE_WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 120)
if(NOT result EQUAL 0)
  # The program cannot even list its tests: one failing test says so.
  add_test(${VASK_SUITE_NAME}.NOT_LISTED ${VASK_SUITE_LAUNCHER} "${VASK_SUITE_PROGRAM}" --gtest_list_tests)
  set_tests_properties(${VASK_SUITE_NAME}.NOT_LISTED PROPERTIES WORKING_DIRECTORY "${VASK_SUITE_WORKDIR}")
  return()
endif()

# Suites whose cases still leave state behind for the next one run a case
# per process until that is mended (<Program>.<Suite> entries; none now).
set(per_case)
# Suites that play the game for minutes: on a busy machine they need more
# than the run's default time (the window's mission is played on the wall
# clock, at a busy machine's few frames a second).
set(long_suites TestClientGame.Playthrough TestClientGame.GameMenu TestWindow.WindowRunTest TestWindow.WindowRunSliders)
# Cases that run in a process of their own beside the rest of their suite:
# each sets up alone what it needs, and the suite's other cases are long
# enough that two processes finish sooner than one (<Program>.<Suite>.<Case>).
set(apart_cases TestClientGame.Playthrough.TheDemoMissionWonLoud)
# What a test takes, in seconds on two cores, for those that take minutes:
# CTest starts the costliest first, so that the longest do not start last and
# end alone after everything else. The window run's mission is played on the
# wall clock, most of it waiting on the yard guard's round.
set(costs TestWindow.WindowRunTest 450 TestWindow.WindowRunSliders 150 TestClientGame.Playthrough 360
    TestClientGame.Playthrough.TheDemoMissionWonLoud 100 TestClientGame.GameWindows 125 TestClientGame.GameMenu 105
    TestClientGame.ControlsPlaythrough 50 TestClientGame.GameFight 30 TestLandscape.DemoFrame 30
    TestClientGame.AntialiasedRun 130)

# A test of a suite or of a case apart: its timeout and its cost.
function(vask_suite_test_properties test)
  set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY "${VASK_SUITE_WORKDIR}")
  list(FIND long_suites "${VASK_SUITE_NAME}.${suite}" long)
  if(NOT long EQUAL -1)
    set_tests_properties(${test} PROPERTIES TIMEOUT 1500)
  endif()
  list(FIND costs "${test}" at)
  if(NOT at EQUAL -1)
    math(EXPR at "${at} + 1")
    list(GET costs ${at} cost)
    set_tests_properties(${test} PROPERTIES COST ${cost})
  endif()
endfunction()

# A suite's line starts in the first column and ends its name with a dot (a
# typed suite adds "  # TypeParam = ..."); its cases follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(cases OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND per_case "${VASK_SUITE_NAME}.${suite}" found)
    if(found EQUAL -1)
      set(cases OFF)
      set(filter "${suite}.*")
      set(negative "-")
      foreach(apart IN LISTS apart_cases)
        if(apart MATCHES "^${VASK_SUITE_NAME}\\.${suite}\\.([^.]+)$")
          string(APPEND filter ":${negative}${suite}.${CMAKE_MATCH_1}")
          set(negative "")
          add_test(${apart} ${VASK_SUITE_LAUNCHER} "${VASK_SUITE_PROGRAM}" "--gtest_filter=${suite}.${CMAKE_MATCH_1}")
          vask_suite_test_properties(${apart})
        endif()
      endforeach()
      add_test(${VASK_SUITE_NAME}.${suite} ${VASK_SUITE_LAUNCHER} "${VASK_SUITE_PROGRAM}" "--gtest_filter=${filter}")
      vask_suite_test_properties(${VASK_SUITE_NAME}.${suite})
    else()
      set(cases ON)
    endif()
  elseif(cases AND line MATCHES "^  ([^ ]+)")
    set(test ${VASK_SUITE_NAME}.${suite}.${CMAKE_MATCH_1})
    add_test(${test} ${VASK_SUITE_LAUNCHER} "${VASK_SUITE_PROGRAM}" "--gtest_filter=${suite}.${CMAKE_MATCH_1}")
    set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY "${VASK_SUITE_WORKDIR}")
  endif()
endforeach()
