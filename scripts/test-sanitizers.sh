#!/usr/bin/env bash
# The suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# suite again under ThreadSanitizer (most of the station is threaded).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp"

BUILD_TYPE=RelWithDebInfo bash "$here/scripts/build.sh" "$here/build-asan" -DVARNO_SANITIZE=address -DVARNO_BENCH=OFF
(cd "$here/build-asan" && ctest -j2 --output-on-failure --timeout 900)

BUILD_TYPE=RelWithDebInfo bash "$here/scripts/build.sh" "$here/build-tsan" -DVARNO_SANITIZE=thread -DVARNO_BENCH=OFF
(cd "$here/build-tsan" && ctest -j2 --output-on-failure --timeout 900)
