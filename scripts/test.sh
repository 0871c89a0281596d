#!/usr/bin/env bash
# Installs what is missing, builds, lints (scripts/lint.sh; PELARIN_LINT=0
# skips), runs the fast tests (labels unit and integration), then the tests of
# tests/app again built with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (PELARIN_ASAN=0 skips), then each fuzz target briefly
# (PELARIN_FUZZ_SECONDS, default 30; 0 skips). Benchmarks and the soak test
# have labels of their own. A lint finding fails the run after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
lint_status=0
if [ "${PELARIN_LINT:-1}" != 0 ]; then
  ./scripts/lint.sh || lint_status=$?
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" -L '^(unit|integration)$' --output-on-failure --timeout 600 "$@"
if [ "${PELARIN_ASAN:-1}" != 0 ]; then
  asan_dir=${ASAN_BUILD_DIR:-build-asan}
  # -O1 keeps the sanitized build and its stack traces quick.
  cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DPELARIN_SANITIZE=ON >/dev/null
  cmake --build "$asan_dir" --target pelarin_app_tests --parallel "${JOBS:-$(nproc)}"
  # Leak checking is off: Qt's own one-time allocations at exit would drown the report.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$asan_dir/tests/app" -L '^(unit|integration)$' --output-on-failure --timeout 900
fi
fuzz_seconds=${PELARIN_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  ./scripts/fuzz.sh "$fuzz_seconds"
fi
exit "$lint_status"
