# Turns one help file from RTF into the HTML the desktop program shows.
# IN: the .rtf file; OUT: the .html file; PANDOC: the converter.
#
# pandoc drops the character that follows a \uN? escape's fallback (the
# space between two Cyrillic words, a full stop after one); an empty group
# after each escape keeps it.

file(READ "${IN}" text)
string(REGEX REPLACE "(\\\\u-?[0-9]+\\?)" "\\1{}" text "${text}")
get_filename_component(name "${IN}" NAME_WE)
set(fixed "${OUT}.rtf")
file(WRITE "${fixed}" "${text}")
execute_process(COMMAND "${PANDOC}" -f rtf -t html "${fixed}"
                OUTPUT_VARIABLE body RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE "${fixed}")
if(NOT status EQUAL 0 OR body STREQUAL "")
  message(FATAL_ERROR "pandoc could not read ${IN}: ${errors}")
endif()
file(WRITE "${OUT}" "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>${name}</title></head>\n<body>\n${body}</body></html>\n")
