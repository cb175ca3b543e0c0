#!/usr/bin/env bash
# The suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# suite again under ThreadSanitizer (most of the station is threaded). The first
# failing test stops its suite: a sanitizer's report is what CI must show.
# Usage: scripts/test-sanitizers.sh [address|thread]   (default: both)
# BUILD_ONLY=1 builds without testing (CI builds ahead while other stages test).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp"

suite() {
  local kind="$1" dir="$here/build-$2"
  BUILD_TYPE=RelWithDebInfo bash "$here/scripts/build.sh" "$dir" -DVARNO_SANITIZE="$kind" -DVARNO_BENCH=OFF
  [ "${BUILD_ONLY:-0}" = 1 ] && return
  # Under ThreadSanitizer every station runs several times slower: its
  # integration tests go two at a time, as the unit tests do.
  local integration_jobs=4
  [ "$kind" = thread ] && integration_jobs=2
  INTEGRATION_JOBS="${INTEGRATION_JOBS:-$integration_jobs}" bash "$here/scripts/run-tests.sh" "$dir" --stop-on-failure --timeout 900
}
case "${1:-both}" in
  address) suite address asan ;;
  thread) suite thread tsan ;;
  both) suite address asan; suite thread tsan ;;
  *) echo "usage: scripts/test-sanitizers.sh [address|thread]" >&2; exit 2 ;;
esac
