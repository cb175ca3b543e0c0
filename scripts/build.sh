#!/usr/bin/env bash
# Configures and builds the project. Usage: scripts/build.sh [BUILD_DIR] [extra cmake options...]
# BUILD_DIR defaults to build/ (Release); BUILD_TARGETS (space-separated) builds
# only those targets and what they need, instead of everything. Where ccache is installed, every
# compile goes through it, with paths taken relative to the source tree, so
# that another build directory or another clone of the same tree hits.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
launcher=()
if command -v ccache >/dev/null; then
  cc="env;CCACHE_BASEDIR=$here;CCACHE_NOHASHDIR=1;ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$cc" -DCMAKE_CXX_COMPILER_LAUNCHER="$cc")
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "${launcher[@]}" "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j"${JOBS:-2}" "${targets[@]}"
