#!/usr/bin/env bash
# Builds the Debian package (CPack) and prints the folder it is in.
# BUILD_DIR (build-package), BUILD_TYPE (Release) and CMAKE_ARGS as for
# scripts/build.sh, e.g. CMAKE_ARGS="-DPELARIN_API_DEFAULT=https://api.example.com".
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-package}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target pelarin_installed
out=$(realpath "$build_dir")/packages
rm -rf "$out"
log=$(realpath "$build_dir")/cpack.log
(cd "$build_dir" && cpack -G DEB -B "$out" >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
# CPack's scratch folder is not part of the result.
rm -rf "$out/_CPack_Packages"
echo "$out"
