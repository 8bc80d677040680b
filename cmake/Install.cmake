# Install rules, and the help files beside the programs in the build tree.
# Included from the top-level file once the program targets exist.

include(GNUInstallDirs)

set(QM_HELP_FILES
  ${PROJECT_SOURCE_DIR}/resources/help/quillmint_en.rtf
  ${PROJECT_SOURCE_DIR}/resources/help/quillmint.rtf
  ${PROJECT_SOURCE_DIR}/resources/lang/quillmint_en.lng
  ${PROJECT_SOURCE_DIR}/resources/lang/quillmint_ru.lng)

# Where an installed program finds its help files.
set(QM_INSTALLED_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/quillmint")

install(TARGETS quillmint-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillmint)
  install(TARGETS quillmint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# UImages looks for the module in ../lib/quillmint from the program's folder.
install(TARGETS quillmint_pictures LIBRARY DESTINATION lib/quillmint)
install(FILES ${QM_HELP_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmint)
install(FILES ${PROJECT_SOURCE_DIR}/resources/quillmint.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quillmint.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# A program run from the build tree looks for its help beside itself.
set(copies)
foreach(help IN LISTS QM_HELP_FILES)
  get_filename_component(name ${help} NAME)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(
    OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${help} ${copy}
    DEPENDS ${help}
    COMMENT "Copying ${name} beside the programs"
    VERBATIM)
  list(APPEND copies ${copy})
endforeach()
add_custom_target(quillmint_help_files ALL DEPENDS ${copies})
