# Read by cpack itself, which hands its environment to the tools it runs.
# Its DEB generator stamps the archives with SOURCE_DATE_EPOCH when that is
# set, and dpkg-shlibdeps looks up a cross build's libraries by DEB_HOST_ARCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_EXTRACT_TILE_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_EXTRACT_TILE_SOURCE_DATE_EPOCH}")
endif()
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
endif()
