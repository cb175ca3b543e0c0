#!/usr/bin/env bash
# Checks that the station's folders include one another only downwards: a file
# of one folder may include its own folder and the folders below it in LAYERS,
# never one above. Prints every include that breaks the order and fails.
# Usage: scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# Lowest first. The faces (remote, web, control) read the screen and enter key
# presses through ui; main is the program's top; sim builds varno-sim on it.
LAYERS=(platform codec station link tuner tables radio sdr ui remote web control main sim)

# Includes that still go the wrong way while their move is under way, as
# "file include". Each must still be in the tree: one that is gone fails the
# check, so the list only ever shrinks.
KNOWN_EXCEPTIONS=(
  # The subsystems stop drawing on a branch of their own; these go at its merge.
  "link/errors.cpp ui/fb.h"
  "link/errors.cpp ui/text.h"
  "link/replies.cpp ui/screens.h"
  "tables/banks.cpp ui/screens.h"
  "tuner/tune_value.cpp ui/screens.h"
)

declare -A rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done
declare -A excepted
for e in "${KNOWN_EXCEPTIONS[@]}"; do excepted[$e]=1; done

failed=0
declare -A seen
for folder in "${LAYERS[@]}"; do
  [ -d "$src/$folder" ] || continue
  while IFS= read -r hit; do
    file="${hit%%:*}"
    rest="${hit#*:}"
    included="${rest#*\"}"
    included="${included%%\"*}"
    target="${included%%/*}"
    [ "$target" != "$included" ] || continue          # same folder, no prefix
    [ -n "${rank[$target]+x}" ] || continue           # not a station folder (system or library header)
    [ "${rank[$target]}" -gt "${rank[$folder]}" ] || continue
    key="${file#"$src"/} $included"
    if [ -n "${excepted[$key]+x}" ]; then
      seen[$key]=1
      continue
    fi
    echo "layer order broken: ${file#"$src"/} includes \"$included\" ($folder is below $target)"
    failed=1
  done < <(grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$folder"/*.h "$src/$folder"/*.cpp 2>/dev/null)
done

for e in "${KNOWN_EXCEPTIONS[@]}"; do
  if [ -z "${seen[$e]+x}" ]; then
    echo "known exception no longer in the tree, remove it from the list: $e"
    failed=1
  fi
done

[ "$failed" -eq 0 ] && echo "layer order kept: ${LAYERS[*]}"
exit "$failed"
