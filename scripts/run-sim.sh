#!/usr/bin/env bash
# Installs what is missing, builds, and runs the station on simulated hardware.
# Usage: scripts/run-sim.sh [varno-sim options...]
# Without options it runs 30 s in out/station with the full start-up and writes
# a screenshot; pass e.g. "--root DIR" or "--seconds 0" style options to change that
# (see "varno-sim --help" in the README).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" "$here/build"
root="$here/out/station"
if [ $# -eq 0 ]; then
  set -- --root "$root" --seconds 30 --screenshot "$root/screen.png"
fi
status=0
"$here/build/sim/varno-sim" "$@" || status=$?
for a in "$@"; do
  if [ "${prev:-}" = "--screenshot" ]; then echo "screen image: $a"; fi
  if [ "${prev:-}" = "--root" ]; then
    echo "logs: $a/sim/varno.log and $a/sim/commands.log"
    # The browser panel's address as the station logged it (varno-sim also prints it as it starts).
    panel="$(grep -o 'Browser panel on [^ ]*' "$a/sim/varno.log" 2>/dev/null | tail -n 1 || true)"
    if [ -n "$panel" ]; then echo "browser panel: ${panel#Browser panel on } (pass word: varno, unless set with varno-webpass --root $a)"; fi
  fi
  prev="$a"
done
exit $status
