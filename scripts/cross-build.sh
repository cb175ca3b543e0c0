#!/usr/bin/env bash
# Cross-builds the station for a Raspberry Pi with Debian's own tools, runs the
# unit suite under qemu-user and makes the Debian package.
#   scripts/cross-build.sh arm64|armhf [extra cmake options...]
# arm64: Raspberry Pi OS / Debian 12 on Pi 3, 4 and 5; armhf: Pi 2 and later in
# 32-bit mode. The build goes to build-ARCH/, the package to
# build-ARCH/varno_VERSION_ARCH.deb. Installs what it needs (multiarch -dev
# packages of the target, crossbuild-essential-ARCH, qemu-user-static).
# BUILD_ONLY=1 installs and builds, without the emulated runs and the package.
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
[ "${BUILD_ONLY:-0}" = 1 ] && exit 0

# The unit suite under qemu. Each test program runs as one emulated process (ctest
# would start one per test, and each spends 0.2 s starting before its test begins):
# the unit tests in two shards side by side, the codec's tests twice, on its vector
# kernels and on its scalar code, as on the build machine. A death test forks, which
# an emulated whole-program run does not survive: it runs on its own through ctest
# (`cd build-ARCH && ctest` runs the whole suite that way too).
emulated() {
  local name="$1" log="$build/emulated-$1.log"
  shift
  if timeout 900 "$qemu" "$@" >"$log" 2>&1; then
    echo "$name: $(grep -E '^\[  PASSED  \]' "$log")"
  else
    echo "$name FAILED; the end of its log ($log):"
    grep -E '^\[  FAILED  \]' "$log" || true
    tail -60 "$log"
    return 1
  fi
}
no_death='-*DeathTest*'
runs=()
for shard in 0 1; do
  GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard emulated "unit_tests-shard$shard" \
    "$build/tests/unit_tests" --gtest_filter="$no_death" &
  runs+=($!)
done
emulated unit_jpeg_tests "$build/tests/unit_jpeg_tests" --gtest_filter="$no_death" &
runs+=($!)
VARNO_JPEG_SCALAR=1 emulated unit_jpeg_tests-scalar "$build/tests/unit_jpeg_tests" --gtest_filter="$no_death" &
runs+=($!)
failed=0
for run in "${runs[@]}"; do wait "$run" || failed=1; done
(cd "$build" && ctest -R 'DeathTest' --output-on-failure --timeout 600) || failed=1
[ "$failed" -eq 0 ] || { echo "the unit suite under qemu failed" >&2; exit 1; }

# The cross-built station on simulated hardware reaches its main screen.
rm -rf "$build/sim-root"
"$qemu" "$build/sim/varno-sim" --root "$build/sim-root" --quick --seconds 2 \
  --screenshot "$build/sim-screen.png" 2>/dev/null
grep -h "station started" "$build/sim-root/sim/varno.log" || true
echo "main screen under qemu: $build/sim-screen.png"

# dpkg-shlibdeps looks for the target's libraries (and uses its objdump).
(cd "$build" && DEB_HOST_ARCH="$arch" cpack -G DEB >/dev/null)
ls -l "$build"/varno_*_"$arch".deb
