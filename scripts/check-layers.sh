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

declare -A rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done

failed=0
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
    echo "layer order broken: ${file#"$src"/} includes \"$included\" ($folder is below $target)"
    failed=1
  done < <(grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$folder"/*.h "$src/$folder"/*.cpp 2>/dev/null)
done

[ "$failed" -eq 0 ] && echo "layer order kept: ${LAYERS[*]}"
exit "$failed"
