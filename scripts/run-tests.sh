#!/usr/bin/env bash
# Runs the tests of a build: the unit tests two at a time (each keeps a core
# busy), then the integration tests four at a time (they spend most of their
# time waiting on simulated devices at their line speeds and on the station's
# own pauses). Extra options go to both ctest runs; with --stop-on-failure a
# failing unit test also leaves the integration tests out.
# Usage: scripts/run-tests.sh BUILD_DIR [ctest options...]
set -uo pipefail
build="${1:?usage: scripts/run-tests.sh BUILD_DIR [ctest options...]}"
shift
cd "$build" || exit 1
status=0
ctest -j"${UNIT_JOBS:-2}" -LE integration --output-on-failure "$@" || status=$?
if [ "$status" -eq 0 ] || [[ " $* " != *" --stop-on-failure "* ]]; then
  ctest -j"${INTEGRATION_JOBS:-4}" -L integration --output-on-failure "$@" || status=$?
fi
exit "$status"
