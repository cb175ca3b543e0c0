#!/usr/bin/env bash
# Cross-builds the station for a Raspberry Pi with Debian's own tools, runs the
# unit suite under qemu-user and makes the Debian package.
#   scripts/cross-build.sh arm64|armhf [extra cmake options...]
# arm64: Raspberry Pi OS / Debian 12 on Pi 3, 4 and 5; armhf: Pi 2 and later in
# 32-bit mode. The build goes to build-ARCH/, the package to
# build-ARCH/varno_VERSION_ARCH.deb. Installs what it needs (multiarch -dev
# packages of the target, crossbuild-essential-ARCH, qemu-user-static).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
arch="${1:-}"
case "$arch" in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm-static ;;
  *) echo "usage: scripts/cross-build.sh arm64|armhf [cmake options...]" >&2; exit 2 ;;
esac
shift

# The build machine's tools (cmake, ninja, pkg-config, the fonts the simulator uses).
bash "$here/scripts/install-deps.sh"

# The target's libraries, side by side with the build machine's (multiarch),
# and its C++ runtime where the emulated programs' loader looks for it.
target_dev=(libfreetype-dev libpng-dev libusb-1.0-0-dev libasound2-dev libopus-dev libssl-dev
            libglib2.0-dev libgtest-dev libgmock-dev libturbojpeg0-dev libcivetweb-dev libgpiod-dev libhwy-dev
            libstdc++6)
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture "$arch"; else dpkg --add-architecture "$arch"; fi
fi
bash "$here/scripts/apt-install-missing.sh" "crossbuild-essential-$arch" qemu-user-static "${target_dev[@]/%/:$arch}"

# Only what the package and the emulated unit suite need: no benchmarks, no
# integration tests (those start programs of the build as child processes).
build="$here/build-$arch"
BUILD_TYPE=Release bash "$here/scripts/build.sh" "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-debian-cross.cmake" -DVARNO_TARGET_TRIPLET="$triplet" \
  -DVARNO_BENCH=OFF -DVARNO_INTEGRATION_TESTS=OFF "$@"
file "$build/varno" 2>/dev/null || true

# The unit suite, each program under qemu (CMAKE_CROSSCOMPILING_EMULATOR).
(cd "$build" && ctest -j"${JOBS:-2}" --output-on-failure --timeout 600)

# The cross-built station on simulated hardware reaches its main screen.
rm -rf "$build/sim-root"
"$qemu" "$build/sim/varno-sim" --root "$build/sim-root" --quick --seconds 2 \
  --screenshot "$build/sim-screen.png" 2>/dev/null
grep -h "station started" "$build/sim-root/sim/varno.log" || true
echo "main screen under qemu: $build/sim-screen.png"

# dpkg-shlibdeps looks for the target's libraries (and uses its objdump).
(cd "$build" && DEB_HOST_ARCH="$arch" cpack -G DEB >/dev/null)
ls -l "$build"/varno_*_"$arch".deb
