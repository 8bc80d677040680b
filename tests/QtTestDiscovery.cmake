# cmake -DEXE=<test program> -DSUITE=<name> -DOUT=<ctest file> -DLABELS=<a,b>
#       -DFIXTURES=<a,b> [-DSOCKET=<validator socket>] -P QtTestDiscovery.cmake
# Asks a Qt Test program for its test functions (-functions) and writes one
# ctest test for each, so that no function can be left out of the run.

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          ${EXE} -functions
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} -functions failed (${status}):\n${listing}${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
if(NOT functions)
  message(FATAL_ERROR "${EXE} -functions listed no test function:\n${listing}${errors}")
endif()
string(REPLACE "," ";" LABELS "${LABELS}")
string(REPLACE "," ";" FIXTURES "${FIXTURES}")
set(script "")
foreach(function IN LISTS functions)
  string(REPLACE "()" "" name "${function}")
  string(APPEND script
    "add_test([==[${SUITE}.${name}]==] [==[${EXE}]==] [==[${name}]==])\n"
    "set_tests_properties([==[${SUITE}.${name}]==] PROPERTIES TIMEOUT 300"
    " ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;QM_EPUBCHECK_SOCKET=${SOCKET}]==]"
    " LABELS [==[${LABELS}]==]"
    " FIXTURES_REQUIRED [==[${FIXTURES}]==])\n")
endforeach()
file(WRITE "${OUT}" "${script}")
