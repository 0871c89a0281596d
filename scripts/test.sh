#!/usr/bin/env bash
# Installs what is missing, builds the tests once with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (ASAN_BUILD_DIR), runs every unit
# and integration suite there (side by side, TEST_JOBS at a time; suites that
# listen on the client's fixed ports take turns) while it lints
# (scripts/lint.sh; PELARIN_LINT=0 skips), then each fuzz target briefly
# (PELARIN_FUZZ_SECONDS, default 30; 0 skips), side by side. Benchmarks, run.sh and
# packaging use the optimised build of scripts/build.sh, which this does not
# make. A lint finding fails the run after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build_dir=${ASAN_BUILD_DIR:-build-asan}
# -O0 -g1: with UndefinedBehaviorSanitizer, -O1 triples the compile time of
# every file; line tables are all the sanitizers' stack traces need.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DPELARIN_SANITIZE=ON >/dev/null
cmake --build "$build_dir" --target pelarin_tests --parallel "${JOBS:-$(nproc)}"
# The lint runs beside the suites, niced: it fills the time they leave the
# cores idle (waiting on servers and timers) without slowing them.
lint_log=$(mktemp)
lint_pid=
if [ "${PELARIN_LINT:-1}" != 0 ]; then
  BUILD_DIR=$build_dir nice -n 19 ./scripts/lint.sh >"$lint_log" 2>&1 &
  lint_pid=$!
fi
export QT_QPA_PLATFORM=offscreen
# Side by side, one suite per core, at most 8 (as far as they were seen to pass together).
test_jobs=${TEST_JOBS:-$(nproc)}
[ "$test_jobs" -le 8 ] || test_jobs=8
# Leak checking is off: Qt's own one-time allocations at exit would drown the report.
test_status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$build_dir" -L '^(unit|integration)$' --output-on-failure --timeout 900 \
  --parallel "$test_jobs" "$@" || test_status=$?
lint_status=0
if [ -n "$lint_pid" ]; then
  wait "$lint_pid" || lint_status=$?
  cat "$lint_log"
fi
rm -f "$lint_log"
[ "$test_status" -eq 0 ] || exit "$test_status"
fuzz_seconds=${PELARIN_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  ./scripts/fuzz.sh "$fuzz_seconds"
fi
exit "$lint_status"
