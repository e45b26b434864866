# The settings program as a process that cannot start: on Qt's offscreen
# platform with a video driver that does not exist it finds no Direct3D, shows
# "Failed to initialize Direct3D9" (on standard error there) and must end with
# an exit code other than 0.
#
#   cmake -DSETUP=<HalvaneSetup> -DWORK=<scratch folder> -P RunSetup.cmake
foreach(required SETUP WORK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunSetup.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_DOCUMENTS_DIR --unset=DISPLAY --unset=WAYLAND_DISPLAY
          HOME=${WORK}/home QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=no-such-driver ${SETUP}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 60)
string(FIND "${errors}" "Failed to initialize Direct3D9" shown)
if(shown EQUAL -1)
  message(FATAL_ERROR "HalvaneSetup did not report the missing Direct3D (exit <${result}>)\n${output}\n${errors}")
endif()
if(result STREQUAL "0")
  message(FATAL_ERROR "HalvaneSetup ended with 0 after it could not start\n${errors}")
endif()
file(GLOB written RELATIVE ${WORK}/home ${WORK}/home/*/*/*/korvex.vaskvs)
if(written)
  message(FATAL_ERROR "HalvaneSetup wrote a settings file although it did not start: ${written}")
endif()
message(STATUS "HalvaneSetup reported the missing Direct3D and ended with <${result}>")
