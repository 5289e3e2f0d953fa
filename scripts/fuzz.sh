#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets as libFuzzer programs (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a while.
#
#   bash scripts/fuzz.sh [SECONDS] [NAME...]
#
# SECONDS (default 60) is the time per target; NAME is a target without "_fuzz" (default: all).
# Each target starts from its seed corpus fuzz/corpus/NAME/ and writes what it finds below the
# build folder: new inputs to corpus-new/NAME/, crashing inputs to crashes/NAME/. Extra
# libFuzzer options go in TESK_FUZZ_ARGS (for example "-fork=2 -ignore_crashes=1").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh fuzz

seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${TESK_FUZZ_BUILD_DIR:-build-fuzz}

. scripts/ccache_env.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESK_FUZZ=ON -DTESK_SANITIZE=OFF -DTESK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    names+=("${name%_fuzz}")
  done
fi

failed=()
for name in "${names[@]}"; do
  program="$build/fuzz/${name}_fuzz"
  new="$build/corpus-new/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$new" "$crashes"
  echo "fuzz: $name for ${seconds}s"
  before=$(find "$crashes" -type f | wc -l)
  rc=0
  # shellcheck disable=SC2086 # TESK_FUZZ_ARGS is a list of options
  "$program" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
    ${TESK_FUZZ_ARGS:-} "$new" "fuzz/corpus/$name" || rc=$?
  # With -ignore_crashes the run ends well even after findings: the saved inputs tell.
  if [ "$rc" -ne 0 ] || [ "$(find "$crashes" -type f | wc -l)" -ne "$before" ]; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs under $build/crashes/)" >&2
  exit 1
fi
echo "fuzz: no findings"
