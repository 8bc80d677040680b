# Layers of the program: each a target that links only layers defined before
# it. qm_check_layers() adds a build step that fails when a file includes a
# header of a layer its own layer does not link, so a wrong-way include breaks
# the build instead of growing a cycle.

# qm_layer(<name> [EXECUTABLE|MODULE] FILES <file>... [LINKS <lower layer>...]
#          [HEADERS_OF <lower layer>...])
# Files are relative to the source root; headers are listed so that every
# quoted include can be traced to its layer. A MODULE is loaded at run time
# and links no layer; HEADERS_OF names layers whose headers it may include
# for their declarations alone.
function(qm_layer name)
  cmake_parse_arguments(L "EXECUTABLE;MODULE" "" "FILES;LINKS;HEADERS_OF" ${ARGN})
  list(TRANSFORM L_FILES PREPEND "${CMAKE_SOURCE_DIR}/" OUTPUT_VARIABLE paths)
  if(L_LINKS AND L_MODULE)
    message(FATAL_ERROR "Module ${name} links no layer; HEADERS_OF names those it includes")
  endif()
  if(L_EXECUTABLE)
    add_executable(${name} ${paths})
    target_link_libraries(${name} PRIVATE ${L_LINKS})
  elseif(L_MODULE)
    add_library(${name} MODULE ${paths})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  else()
    add_library(${name} STATIC ${paths})
    target_link_libraries(${name} PUBLIC ${L_LINKS})
  endif()
  set(allowed ${name})
  foreach(lower IN LISTS L_LINKS L_HEADERS_OF)
    get_property(lowerAllowed GLOBAL PROPERTY QM_LAYER_${lower}_ALLOWED)
    if(NOT lowerAllowed)
      message(FATAL_ERROR "Layer ${name} links ${lower}, which is no layer defined before it")
    endif()
    list(APPEND allowed ${lowerAllowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL APPEND PROPERTY QM_LAYERS ${name})
  set_property(GLOBAL PROPERTY QM_LAYER_${name}_FILES ${L_FILES})
  set_property(GLOBAL PROPERTY QM_LAYER_${name}_ALLOWED ${allowed})
endfunction()

function(qm_check_layers)
  get_property(layers GLOBAL PROPERTY QM_LAYERS)
  set(manifest "${CMAKE_BINARY_DIR}/layers-manifest.cmake")
  set(text "set(QM_LAYERS \"${layers}\")\n")
  set(dependencies)
  foreach(layer IN LISTS layers)
    get_property(files GLOBAL PROPERTY QM_LAYER_${layer}_FILES)
    get_property(allowed GLOBAL PROPERTY QM_LAYER_${layer}_ALLOWED)
    string(APPEND text "set(QM_LAYER_${layer}_FILES \"${files}\")\n")
    string(APPEND text "set(QM_LAYER_${layer}_ALLOWED \"${allowed}\")\n")
    list(TRANSFORM files PREPEND "${CMAKE_SOURCE_DIR}/")
    list(APPEND dependencies ${files})
  endforeach()
  file(CONFIGURE OUTPUT "${manifest}" CONTENT "${text}")
  set(stamp "${CMAKE_BINARY_DIR}/layers.checked")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DMANIFEST=${manifest}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${dependencies} "${manifest}" ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking that every include goes to a lower layer"
    VERBATIM)
  add_custom_target(quillmint_layers DEPENDS "${stamp}")
  foreach(layer IN LISTS layers)
    add_dependencies(${layer} quillmint_layers)
  endforeach()
endfunction()
