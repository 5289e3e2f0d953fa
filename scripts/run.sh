#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it (arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${TESK_BUILD_DIR:-build}
. scripts/ccache_env.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/src/vure-zuzed" "$@"
