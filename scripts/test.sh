#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the tracked C++ sources, builds the
# sanitizer test build (the benchmarks too, so that they keep building; they are not run) and
# runs every test (the fuzz targets' seed corpora included).
#
# Warnings are errors when TESK_WERROR=ON, or when TESK_WERROR is unset and CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${TESK_TEST_BUILD_DIR:-build-test}
werror=${TESK_WERROR:-}
if [ -z "$werror" ]; then
  if [ "${CI:-}" = "true" ]; then werror=ON; else werror=OFF; fi
fi

# The tracked C++ sources (build folders never count), or every source outside the build
# folders when this is not a git work tree.
cxx_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp' | grep -Ev '^build[^/]*/' || true
  else
    find . \( -path './build*' -o -path ./.git \) -prune -o -type f \
      \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort
  fi
}

# Every source must be as clang-format writes it with the repository's .clang-format.
check_format() {
  local files=() f
  while IFS= read -r f; do
    [ -f "$f" ] && files+=("$f")
  done < <(cxx_sources)
  if [ ${#files[@]} -eq 0 ]; then
    echo "format: no C++ sources found" >&2
    return 1
  fi
  if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "format: the files above differ from clang-format's output; run clang-format -i on them" >&2
    return 1
  fi
  echo "format: ${#files[@]} files match .clang-format ($(clang-format --version | sed 's/.*version //'))"
}

format_ok=true
check_format || format_ok=false

. scripts/ccache_env.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESK_SANITIZE=ON -DTESK_WERROR="$werror" -DTESK_TESTS=ON -DTESK_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
tests_ok=true
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || tests_ok=false

if [ "$format_ok" != true ]; then
  echo "test: formatting check failed (see the start of this run)" >&2
fi
[ "$format_ok" = true ] && [ "$tests_ok" = true ]
