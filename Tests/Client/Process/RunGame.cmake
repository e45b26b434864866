# The game as a process: started headless on the demo data with a start-up
# command file of its own, it must end by itself with exit code 0 and leave
# the root server's start and stop lines in its log. When the start-up file
# lists the console variables ("listv"), the log's "name = value" lines must
# be those of the given file, in its order. The video libraries are not among
# those it loads at its start: they come with the first video.
#
# The run logs no warning; with a damaged template file packed among the
# demo's templates, the only warnings are the two lines of that file.
#
# With LOG_LINES, the log must hold the lines of that file in their order and
# no "Failed to load level" line; its warnings are not checked then (the
# worlds a level makes warn for the shaders the demo data lacks).
#
#   cmake -DBIN=<build>/bin -DWORK=<scratch folder> -DPACK=<vaskpack>
#         -DSTARTUP=<start-up command file> [-DVARIABLES=<expected lines>]
#         [-DDAMAGED_TEMPLATE=<template file>] [-DLOG_LINES=<lines>] -P RunGame.cmake
#
# The scratch folder gets links to everything the build laid out beside the
# program but the scripts pack, which is packed again with the given start-up
# file, and a home folder of its own for the game folder and the log.
foreach(required BIN WORK PACK STARTUP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunGame.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin ${WORK}/pack ${WORK}/home)
file(GLOB entries RELATIVE ${BIN} ${BIN}/*)
foreach(entry IN LISTS entries)
  if(NOT entry STREQUAL "scripts.vfs")
    file(CREATE_LINK ${BIN}/${entry} ${WORK}/bin/${entry} SYMBOLIC)
  endif()
endforeach()

file(COPY ${BIN}/Scripts DESTINATION ${WORK}/pack)
file(COPY_FILE ${STARTUP} ${WORK}/pack/Scripts/startup.vask)
if(DEFINED DAMAGED_TEMPLATE)
  file(COPY ${DAMAGED_TEMPLATE} DESTINATION ${WORK}/pack/Scripts/Templates)
endif()
execute_process(COMMAND ${PACK} ${WORK}/bin/scripts.vfs ${WORK}/pack Scripts RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "Packing the scripts failed: ${packed}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_DOCUMENTS_DIR --unset=DISPLAY --unset=WAYLAND_DISPLAY
          HOME=${WORK}/home SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
          ${WORK}/bin/KorvexAddon -log -windowed -console
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 120)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "KorvexAddon ended with <${result}>\n${output}\n${errors}")
endif()

set(log_file "${WORK}/home/Documents/My Games/Korvex_HV/korvex.log")
if(NOT EXISTS "${log_file}")
  message(FATAL_ERROR "No log at ${log_file}")
endif()
file(READ "${log_file}" log)
string(FIND "${log}" "\nServer started...\n" started)
string(FIND "${log}" "\nServer stoped...\n" stopped)
if(started EQUAL -1 OR stopped EQUAL -1 OR NOT started LESS stopped)
  message(FATAL_ERROR "The log lacks the start and stop lines in order:\n${log}")
endif()
if(DEFINED VARIABLES)
  file(STRINGS "${VARIABLES}" expected)
  string(REGEX MATCHALL "\n[A-Za-z_0-9]+ = [^\n]*" listed "${log}")
  list(TRANSFORM listed STRIP)
  if(NOT listed STREQUAL expected)
    string(REPLACE ";" "\n" listed "${listed}")
    message(FATAL_ERROR "The console variables differ from ${VARIABLES}:\n${listed}")
  endif()
endif()
if(DEFINED LOG_LINES)
  file(STRINGS "${LOG_LINES}" lines)
  set(rest "${log}")
  foreach(line IN LISTS lines)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "The log lacks <${line}> (in its order):\n${log}")
    endif()
    string(LENGTH "${line}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
  string(FIND "${log}" "Failed to load level" failed)
  if(NOT failed EQUAL -1)
    message(FATAL_ERROR "A level failed to load:\n${log}")
  endif()
endif()
set(expected_warnings)
if(DEFINED DAMAGED_TEMPLATE)
  get_filename_component(damaged ${DAMAGED_TEMPLATE} NAME)
  set(damaged "Scripts\\Templates\\${damaged}")
  set(expected_warnings "WARNING: Not a vscript file <${damaged}>" "WARNING: Failed to load templates <${damaged}>")
endif()
string(REGEX MATCHALL "WARNING[^\n]*" warnings "${log}")
if(NOT DEFINED LOG_LINES AND NOT "${warnings}" STREQUAL "${expected_warnings}")
  message(FATAL_ERROR "The run's warnings are not <${expected_warnings}>:\n${log}")
endif()
# The dynamic loader lists what the program loads at its start, and stops.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 ${WORK}/bin/KorvexAddon
  RESULT_VARIABLE listed
  OUTPUT_VARIABLE libraries
  ERROR_VARIABLE errors)
if(NOT listed STREQUAL "0" OR NOT libraries MATCHES "libc\\.so")
  message(FATAL_ERROR "The program's libraries cannot be listed: <${listed}>\n${libraries}\n${errors}")
endif()
if(libraries MATCHES "libav(codec|format|util)|libswscale")
  message(FATAL_ERROR "The program loads the video libraries at its start:\n${libraries}")
endif()
message(STATUS "KorvexAddon started, ran its start-up file and ended with 0")
