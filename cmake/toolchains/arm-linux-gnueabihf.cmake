# 32-bit ARM with hardware floating point (armhf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(EXTRACT_TILE_TRIPLE arm-linux-gnueabihf)
set(EXTRACT_TILE_DEBIAN_ARCH armhf)
set(EXTRACT_TILE_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
