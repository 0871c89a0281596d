#!/usr/bin/env bash
# Installs what is missing, builds, and runs the fast tests (labels unit and
# integration), then each fuzz target briefly (PELARIN_FUZZ_SECONDS, default
# 30; 0 skips). Benchmarks and the soak test have labels of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" -L '^(unit|integration)$' --output-on-failure --timeout 600 "$@"
fuzz_seconds=${PELARIN_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  ./scripts/fuzz.sh "$fuzz_seconds"
fi
