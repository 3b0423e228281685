# 64-bit IBM Z (s390x), big-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(EXTRACT_TILE_TRIPLE s390x-linux-gnu)
set(EXTRACT_TILE_DEBIAN_ARCH s390x)
set(EXTRACT_TILE_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
