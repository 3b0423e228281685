# Read by cpack itself: its DEB generator stamps the archives with
# SOURCE_DATE_EPOCH when the environment holds it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_EXTRACT_TILE_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_EXTRACT_TILE_SOURCE_DATE_EPOCH}")
endif()
