# What the cross-builds for Debian's other architectures share (aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake): Debian's cross toolchain for PRYL_TRIPLET, the target's libraries
# installed beside the machine's own (multiarch), and qemu-user to run what was built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PRYL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PRYL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PRYL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${PRYL_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
# Qt's code generators (moc, uic) are the machine's own.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE build_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake)
# Tests, and whatever the build runs of its own programs, go through the emulator; the build
# never counts on the kernel handing a foreign program to it.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${PRYL_QEMU})
