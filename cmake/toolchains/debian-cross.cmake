# Cross builds with Debian's cross compilers (g++-TRIPLE), for the toolchain
# files beside this one, which set EXTRACT_TILE_TRIPLE (the GNU triple),
# EXTRACT_TILE_DEBIAN_ARCH (Debian's name of the architecture),
# EXTRACT_TILE_QEMU (qemu-user's emulator) and CMAKE_SYSTEM_PROCESSOR.
# The target's libraries live under /usr/TRIPLE; the tests run there under
# the emulator, with that tree as its root for the dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${EXTRACT_TILE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EXTRACT_TILE_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${EXTRACT_TILE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EXTRACT_TILE_QEMU} -L /usr/${EXTRACT_TILE_TRIPLE})
