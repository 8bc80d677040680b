# The Debian package, made by CPack from this build tree (`make package`):
# the same install rules as `cmake --install`, so nothing is built twice and
# the package cannot differ from an install.

# What Debian wants in /usr/share/doc/<package>.
configure_file(${PROJECT_SOURCE_DIR}/resources/package/copyright ${QM_GENERATED}/doc/copyright @ONLY)
add_custom_command(
  OUTPUT ${QM_GENERATED}/doc/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/changelog > ${QM_GENERATED}/doc/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/package/changelog
  COMMENT "Compressing the changelog")
add_custom_target(quillmint_package_docs ALL DEPENDS ${QM_GENERATED}/doc/changelog.gz)
install(FILES ${QM_GENERATED}/doc/copyright ${QM_GENERATED}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmint)
set(CPACK_PACKAGE_VENDOR "The quillmint developers")
set(CPACK_PACKAGE_CONTACT "${QM_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "e-book converter to EPUB from HTML, FictionBook and documents")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"quillmint turns HTML pages with their pictures, FictionBook 2 books (plain or
zipped) and word-processor documents (.doc, .docx, .rtf) into EPUB 2 books,
with a cover page, a title page, a table of contents from the headings,
pictures scaled to the reader's screen and embedded fonts.

It has a desktop program (quillmint) and a command line (quillmint-cli) that
make the same books. Word-processor documents are converted through
LibreOffice Writer in a bubblewrap sandbox.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QM_HOMEPAGE})
# Dependencies are read from the programs and the picture module.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only word-processor documents need these; everything else works without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer, bubblewrap, python3-uno")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
