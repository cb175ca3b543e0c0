# Cross-compiling with Debian's own toolchains (crossbuild-essential-ARCH) and
# the target's libraries installed side by side through multiarch.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-debian-cross.cmake -DVARNO_TARGET_TRIPLET=aarch64-linux-gnu
# The triplet is the GNU multiarch name: aarch64-linux-gnu (arm64) or
# arm-linux-gnueabihf (armhf). Built test programs run through qemu-user.
set(VARNO_TARGET_TRIPLET "aarch64-linux-gnu" CACHE STRING "GNU multiarch triplet of the target")
# CMake reads this file again in the projects of its compiler checks, in the same
# process: without the triplet they would take the default and set pkg-config's
# search path to that target's libraries for the whole configuration.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNO_TARGET_TRIPLET)

set(_varno_processor_of_aarch64-linux-gnu aarch64)
set(_varno_processor_of_arm-linux-gnueabihf arm)
set(_varno_debian_arch_of_aarch64-linux-gnu arm64)
set(_varno_debian_arch_of_arm-linux-gnueabihf armhf)
set(_varno_qemu_of_aarch64-linux-gnu qemu-aarch64-static)
set(_varno_qemu_of_arm-linux-gnueabihf qemu-arm-static)
if(NOT DEFINED _varno_processor_of_${VARNO_TARGET_TRIPLET})
  message(FATAL_ERROR "VARNO_TARGET_TRIPLET: aarch64-linux-gnu or arm-linux-gnueabihf, not ${VARNO_TARGET_TRIPLET}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(VARNO_DEBIAN_ARCH ${_varno_debian_arch_of_${VARNO_TARGET_TRIPLET}})  # the package's architecture
set(CMAKE_SYSTEM_PROCESSOR ${_varno_processor_of_${VARNO_TARGET_TRIPLET}})
set(CMAKE_LIBRARY_ARCHITECTURE ${VARNO_TARGET_TRIPLET})
set(CMAKE_C_COMPILER ${VARNO_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARNO_TARGET_TRIPLET}-g++)

# Multiarch: the target's libraries sit in /usr/lib/TRIPLET (found through
# CMAKE_LIBRARY_ARCHITECTURE), its headers beside the build machine's, and
# pkg-config must read only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VARNO_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest (and test discovery) run the target's programs under user-mode
# emulation; the target's loader and libraries are the multiarch ones.
find_program(VARNO_QEMU ${_varno_qemu_of_${VARNO_TARGET_TRIPLET}} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNO_QEMU})
