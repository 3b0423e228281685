include(GNUInstallDirs)

install(TARGETS extract-tile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES src/extract-tile.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(EXTRACT_TILE_MAINTAINER "extract-tile developers <extract-tile@localhost>"
    CACHE STRING "The Debian package's maintainer")

set(CPACK_PACKAGE_NAME extract-tile)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${EXTRACT_TILE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from what the binary links: none for the static build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
extract-tile reads a firmware image, checks its 24-byte header, shows the
header and the 40-byte description, and copies the 8256-byte tile that
follows, byte for byte, into a file of its own. It reports every step as one
line on standard output and ends with an exit status that tells each outcome
apart, for use by hand and from build and factory scripts. It never writes
over its own image, and never leaves a partial tile behind.")
# Debian ships manual pages compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-man-pages.cmake)

include(CPack)
