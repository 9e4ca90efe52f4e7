# Cross build for the target: 32-bit ARM hard-float, Debian multiarch libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# Tests run under user-mode emulation.
# The multiarch loader and libraries are the ones the binaries name; -L would
# mix in the cross toolchain's own libc, which crashes on thread creation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC notes that the ABI for passing some structures changed in GCC 7.1; every
# part of the target is built with the same compiler, so the note is noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
