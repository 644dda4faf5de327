# Cross-build for 32-bit ARM Linux with the hard-float ABI, Debian's armhf (ARMv7 and later).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PRYL_TRIPLET arm-linux-gnueabihf)
set(PRYL_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
