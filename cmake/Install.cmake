# Install rules, and the help files beside the programs in the build tree.
# Included from the top-level file once the program targets exist.

include(GNUInstallDirs)

# Who and what the package, the AppStream file and the copyright file name.
set(QM_MAINTAINER "The quillmint developers <quillmint@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the package")
set(QM_HOMEPAGE "https://github.com/quillmint/quillmint")
# No licence has been granted yet; change both when the project chooses one.
set(QM_LICENSE "LicenseRef-proprietary")
set(QM_LICENSE_TEXT "All rights reserved by the quillmint developers.")

set(QM_HELP_FILES
  ${PROJECT_SOURCE_DIR}/resources/help/quillmint_en.rtf
  ${PROJECT_SOURCE_DIR}/resources/help/quillmint.rtf
  ${PROJECT_SOURCE_DIR}/resources/lang/quillmint_en.lng
  ${PROJECT_SOURCE_DIR}/resources/lang/quillmint_ru.lng)

# Where an installed program finds its help files.
set(QM_INSTALLED_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/quillmint")
file(RELATIVE_PATH QM_DATADIR_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${QM_INSTALLED_DATADIR}")
# The desktop entry, the AppStream file and the program's window share this id.
set(QM_APP_ID io.github.quillmint.quillmint)
set(QM_GENERATED ${CMAKE_BINARY_DIR}/generated)

install(TARGETS quillmint-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillmint)
  install(TARGETS quillmint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The module is private to the programs: in Debian's multiarch folder for
# libraries where there is one (and so outside ldconfig's reach), else in
# lib/quillmint. The programs look for it there relative to themselves.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QM_MODULE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/quillmint)
else()
  set(QM_MODULE_DIR lib/quillmint)
endif()
install(TARGETS quillmint_pictures LIBRARY DESTINATION ${QM_MODULE_DIR})
file(RELATIVE_PATH QM_MODULE_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${QM_MODULE_DIR}")
target_compile_definitions(quillmint_builder PRIVATE QM_PICTURE_MODULE_FROM_BIN="${QM_MODULE_FROM_BIN}")
install(FILES ${QM_HELP_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmint)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${QM_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quillmint.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(${PROJECT_SOURCE_DIR}/resources/${QM_APP_ID}.metainfo.xml
               ${QM_GENERATED}/${QM_APP_ID}.metainfo.xml @ONLY)
install(FILES ${QM_GENERATED}/${QM_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The completion offers the options and source extensions of the program's own
# tables, so that a new option or format reaches it without a second list.
set(QM_OPTION_TABLE ${PROJECT_SOURCE_DIR}/cli/CliOptions.cpp)
set(QM_FORMAT_TABLE ${PROJECT_SOURCE_DIR}/app/SourceFormats.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_OPTION_TABLE} ${QM_FORMAT_TABLE})
file(STRINGS ${QM_OPTION_TABLE} option_rows REGEX "^ *{\"-[-a-zA-Z0-9]+\",")
list(TRANSFORM option_rows REPLACE "^ *{\"(-[-a-zA-Z0-9]+)\",.*" "\\1")
list(JOIN option_rows " " QM_CLI_OPTIONS)
file(STRINGS ${QM_FORMAT_TABLE} format_rows REGEX "^ *{\"\\.[a-z0-9]+\", TSourceKind::")
list(TRANSFORM format_rows REPLACE "^ *{\"\\.([a-z0-9]+)\",.*" "\\1")
list(JOIN format_rows "|" QM_SOURCE_EXTENSIONS)
if(NOT QM_CLI_OPTIONS MATCHES "--help" OR NOT QM_SOURCE_EXTENSIONS MATCHES "fb2")
  message(FATAL_ERROR "The option or format table no longer reads as the completion expects")
endif()
configure_file(${PROJECT_SOURCE_DIR}/resources/completion/quillmint-cli.bash.in
               ${QM_GENERATED}/completion/quillmint-cli @ONLY)
install(FILES ${QM_GENERATED}/completion/quillmint-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages, compressed as Debian wants them (-n: no time stamp inside).
set(man_pages)
foreach(page quillmint-cli.1 quillmint.1)
  configure_file(${PROJECT_SOURCE_DIR}/resources/man/${page} ${QM_GENERATED}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${QM_GENERATED}/man/${page}.gz
    COMMAND gzip -9nkf ${QM_GENERATED}/man/${page}
    DEPENDS ${QM_GENERATED}/man/${page}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND man_pages ${QM_GENERATED}/man/${page}.gz)
endforeach()
add_custom_target(quillmint_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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

# The help the desktop program shows in a window of its own: HTML made from
# the RTF files at build time, beside the programs and installed with them.
if(TARGET quillmint)
  find_program(QM_PANDOC pandoc REQUIRED)
  set(help_pages)
  foreach(name quillmint_en quillmint)
    set(page ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.html)
    set(rtf ${PROJECT_SOURCE_DIR}/resources/help/${name}.rtf)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DIN=${rtf} -DOUT=${page} -DPANDOC=${QM_PANDOC}
              -P ${PROJECT_SOURCE_DIR}/cmake/HelpToHtml.cmake
      DEPENDS ${rtf} ${PROJECT_SOURCE_DIR}/cmake/HelpToHtml.cmake
      COMMENT "Making ${name}.html from its RTF"
      VERBATIM)
    list(APPEND help_pages ${page})
  endforeach()
  add_custom_target(quillmint_help_pages ALL DEPENDS ${help_pages})
  install(FILES ${help_pages} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmint)
endif()
