include(GNUInstallDirs)

install(TARGETS extract-tile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES src/extract-tile.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(EXTRACT_TILE_MAINTAINER "extract-tile authors <extract-tile@example.org>"
    CACHE STRING "The Debian package's maintainer, a name and a mail address")

set(CPACK_PACKAGE_NAME extract-tile)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a firmware image and copy its tile into a file of its own")
set(CPACK_PACKAGE_CONTACT ${EXTRACT_TILE_MAINTAINER})
# The changelog's entries are signed by the same maintainer.
set(CPACK_EXTRACT_TILE_MAINTAINER ${EXTRACT_TILE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A cross build is packaged for its target, not for the machine it is built on.
if(EXTRACT_TILE_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EXTRACT_TILE_DEBIAN_ARCH})
endif()
# Dependencies come from what the binary links: libc6 for the packaged,
# dynamically linked build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
extract-tile reads a firmware image, checks its 24-byte header, shows the
header and the 40-byte description, and copies the 8256-byte tile that
follows, byte for byte, into a file of its own. It reports every step as one
line on standard output and ends with an exit status that tells each outcome
apart, for use by hand and from build and factory scripts. It never writes
over its own image, and never leaves a partial tile behind.")
# Stripping and compressing are done the Debian way, in the staging tree.
set(CPACK_STRIP_FILES OFF)
set(CPACK_EXTRACT_TILE_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/prepare-package.cmake)

# Every timestamp in the package is SOURCE_DATE_EPOCH: as given, or else the
# time of the last commit, or else of the latest changelog entry, so that two
# builds of one source are the same to the bit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(EXTRACT_TILE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE EXTRACT_TILE_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE not_from_git
                    ERROR_QUIET)
    if(not_from_git)
        execute_process(COMMAND dpkg-parsechangelog -l ${PROJECT_SOURCE_DIR}/packaging/changelog -S Timestamp
                        OUTPUT_VARIABLE EXTRACT_TILE_SOURCE_DATE_EPOCH
                        OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
    endif()
endif()
set(CPACK_EXTRACT_TILE_SOURCE_DATE_EPOCH "${EXTRACT_TILE_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-environment.cmake)

include(CPack)
