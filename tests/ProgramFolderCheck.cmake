cmake_minimum_required(VERSION 3.25)
# cmake -DBIN=<program folder> -DSTATE=<file> -DMODE=before|after -P ProgramFolderCheck.cmake
# "before" notes the entries of the program folder; "after" fails, naming
# them, on entries that were not there before: a test that wrote settings or
# templates beside the programs instead of in its own settings folder.

file(GLOB entries RELATIVE ${BIN} ${BIN}/*)
if(MODE STREQUAL "before")
  file(WRITE ${STATE} "${entries}")
  return()
endif()
if(NOT EXISTS ${STATE})
  message(FATAL_ERROR "nothing noted before the run (${STATE})")
endif()
file(READ ${STATE} before)
set(added)
foreach(entry IN LISTS entries)
  if(NOT entry IN_LIST before)
    list(APPEND added ${entry})
  endif()
endforeach()
if(added)
  string(REPLACE ";" "\n  " added "${added}")
  message(FATAL_ERROR "written beside the programs in ${BIN} during the run:\n  ${added}")
endif()
