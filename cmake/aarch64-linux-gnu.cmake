# Cross-build for 64-bit ARM Linux, Debian's arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PRYL_TRIPLET aarch64-linux-gnu)
set(PRYL_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
