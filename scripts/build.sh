#!/usr/bin/env bash
# Configures and builds into build/ (RelWithDebInfo unless BUILD_TYPE says
# otherwise): the optimised build of the benchmarks, run.sh and packaging.
# Arguments name the targets to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build_dir" "${targets[@]}" --parallel "${JOBS:-$(nproc)}"
