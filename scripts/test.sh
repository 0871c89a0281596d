#!/usr/bin/env bash
# Installs what is missing, builds, and runs the fast tests (labels unit and
# integration). Benchmarks and long runs have labels of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" -L '^(unit|integration)$' --output-on-failure --timeout 600 "$@"
