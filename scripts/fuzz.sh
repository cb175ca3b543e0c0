#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a
# bounded time from its seed directory tests/data/fuzz/<target>/ (when present),
# then replays the public JPEG test images through the JPEG decoder target. The JPEG
# targets run each input through the codec's vector kernels and its scalar code.
# Each target starts from what earlier runs found: tests/data/fuzz/<target>/ is
# kept minimal by libFuzzer's merge. FUZZ_KEEP=1 merges what this run found
# into it (commit the result to make the next runs start from there).
# The time is spread by what a target reads: the rich formats (images, the
# pair's frames) get twice the standard time, the one-line parsers, whose few
# paths a short run covers, half of it, every other target the standard time.
# Usage: scripts/fuzz.sh [STANDARD_SECONDS]   (default 60)
# BUILD_ONLY=1 builds the targets without running them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
standard="${1:-60}"
bash "$here/scripts/install-deps.sh"
# Only the fuzz targets and the libraries they link: the test suite runs in the
# sanitizer builds, not here.
CC=clang CXX=clang++ BUILD_TYPE=RelWithDebInfo BUILD_TARGETS=fuzz_targets bash "$here/scripts/build.sh" "$here/build-fuzz" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNO_FUZZ=ON -DVARNO_BENCH=OFF
[ "${BUILD_ONLY:-0}" = 1 ] && exit 0
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

seconds_for() {
  case "$1" in
    fuzz_jpeg_decode | fuzz_jpeg_encode | fuzz_png | fuzz_remote_*) echo $((standard * 2)) ;;
    fuzz_version_line | fuzz_decode_cat | fuzz_control_line) echo $(((standard + 1) / 2)) ;;
    *) echo "$standard" ;;
  esac
}

# Seed directories beyond tests/data/fuzz/<target>/.
extra_seeds() {
  case "$1" in
    fuzz_png) echo "$here/assets $here/tests/data/ui" ;;
    fuzz_jpeg_decode) echo "$here/tests/data/jpeg" ;;
  esac
}

work="$here/build-fuzz/fuzz-work"
mkdir -p "$work"
# Each target runs on one core: two run side by side on a two-core machine
# (FUZZ_JOBS sets how many). The first target that fails stops the others.
jobs="${FUZZ_JOBS:-2}"
fuzz_one() {
  local target="$1" name corpus dir seeds=()
  name="$(basename "$target")"
  corpus="$work/$name"
  mkdir -p "$corpus"
  for dir in "$here/tests/data/fuzz/$name" $(extra_seeds "$name"); do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  "$target" -max_total_time="$(seconds_for "$name")" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$name-" \
    "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1
}
declare -A running=()  # pid -> target name
finish_one() {
  local pid status=0 name
  wait -n -p pid "${!running[@]}" || status=$?
  name="${running[$pid]}"
  unset "running[$pid]"
  if [ "$status" -ne 0 ]; then
    kill "${!running[@]}" 2>/dev/null || true
    wait || true
    echo "== $name: FAILED (status $status); its log ends:"
    tail -50 "$work/$name.log"
    exit 1
  fi
  echo "== $name: $(seconds_for "$name")s, $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/$name.log" | grep -Eo '[0-9]+$') runs"
}
# The longest runs first, so that the short ones fill the end.
targets=()
while read -r _ target; do targets+=("$target"); done < <(
  for target in "$here"/build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] && echo "$(seconds_for "$(basename "$target")") $target"
  done | sort -rn -k1,1)
for target in "${targets[@]}"; do
  [ "${#running[@]}" -lt "$jobs" ] || finish_one
  fuzz_one "$target" &
  running[$!]="$(basename "$target")"
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done

if [ "${FUZZ_KEEP:-0}" = 1 ]; then
  for target in "$here"/build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name="$(basename "$target")"
    mkdir -p "$here/tests/data/fuzz/$name"
    "$target" -merge=1 -rss_limit_mb=2048 -timeout=10 "$here/tests/data/fuzz/$name" "$work/$name" \
      >"$work/$name-merge.log" 2>&1
    echo "== $name: $(find "$here/tests/data/fuzz/$name" -type f | wc -l) inputs kept"
  done
fi

# Every public test image must decode to an image or be refused cleanly.
corpus_dir="$here/../shared/jpeg-corpus"
decoder="$here/build-fuzz/tests/fuzz/fuzz_jpeg_decode"
if [ -x "$decoder" ] && [ -d "$corpus_dir" ]; then
  echo "== jpeg corpus replay"
  find "$corpus_dir" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -path '*afl-testcases*' \) -print0 |
    xargs -0 -n 200 "$decoder" -runs=1 -rss_limit_mb=2048 -timeout=10 >"$work/jpeg-corpus.log" 2>&1 ||
    { tail -50 "$work/jpeg-corpus.log"; exit 1; }
  echo "jpeg corpus: $(find "$corpus_dir" -type f | wc -l) files replayed"
fi
