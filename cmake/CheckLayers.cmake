# cmake -DROOT=<source root> -DMANIFEST=<layers manifest> -P CheckLayers.cmake
# Fails, naming each offence, when a file includes (with quotes) a header
# that belongs to no layer or to a layer its own layer does not link.

cmake_minimum_required(VERSION 3.25)
include("${MANIFEST}")

foreach(layer IN LISTS QM_LAYERS)
  foreach(file IN LISTS QM_LAYER_${layer}_FILES)
    set("OWNER_${file}" ${layer})
  endforeach()
endforeach()

set(offences 0)
foreach(layer IN LISTS QM_LAYERS)
  foreach(file IN LISTS QM_LAYER_${layer}_FILES)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      set(owner "${OWNER_${header}}")
      if(owner STREQUAL "")
        message(NOTICE "${file} (layer ${layer}) includes ${header}, which is in no layer")
        math(EXPR offences "${offences} + 1")
      elseif(NOT owner IN_LIST QM_LAYER_${layer}_ALLOWED)
        message(NOTICE
          "${file} (layer ${layer}) includes ${header} of layer ${owner}, which ${layer} does not link")
        math(EXPR offences "${offences} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences GREATER 0)
  message(FATAL_ERROR "${offences} include(s) against the layers")
endif()
