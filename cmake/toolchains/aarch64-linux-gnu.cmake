# 64-bit ARM (arm64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(EXTRACT_TILE_TRIPLE aarch64-linux-gnu)
set(EXTRACT_TILE_DEBIAN_ARCH arm64)
set(EXTRACT_TILE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
