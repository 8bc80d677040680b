# Installs the build in BUILD_DIR into a fresh PREFIX (skipped when BUILD_DIR
# is not given) and names every file the install should have put there.
# WITH_DESKTOP true: the desktop program is expected too. MODULE_DIR: where
# the picture module goes, below PREFIX.

if(NOT PREFIX OR NOT MODULE_DIR)
  message(FATAL_ERROR "InstallCheck.cmake needs -DPREFIX=<folder> -DMODULE_DIR=<lib/...>")
endif()

if(BUILD_DIR)
  # Files left by an earlier run would hide a rule that no longer installs.
  file(REMOVE_RECURSE "${PREFIX}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed: ${status}")
  endif()
endif()

set(expected
  bin/quillmint-cli
  ${MODULE_DIR}/libquillmint_pictures.so
  share/quillmint/quillmint_en.rtf
  share/quillmint/quillmint.rtf
  share/quillmint/quillmint_en.lng
  share/quillmint/quillmint_ru.lng
  share/applications/io.github.quillmint.quillmint.desktop
  share/icons/hicolor/scalable/apps/quillmint.svg)
if(WITH_DESKTOP)
  list(APPEND expected bin/quillmint share/quillmint/quillmint_en.html share/quillmint/quillmint.html)
endif()
list(APPEND expected
  share/metainfo/io.github.quillmint.quillmint.metainfo.xml
  share/man/man1/quillmint-cli.1.gz
  share/man/man1/quillmint.1.gz
  share/bash-completion/completions/quillmint-cli
  share/doc/quillmint/copyright
  share/doc/quillmint/changelog.gz)

set(missing)
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}" OR IS_DIRECTORY "${PREFIX}/${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " lines)
  message(FATAL_ERROR "Missing from ${PREFIX}:\n  ${lines}")
endif()
