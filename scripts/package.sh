#!/usr/bin/env bash
# Builds the Debian package (CPack) and prints the folder it is in.
# BUILD_DIR (build-package), BUILD_TYPE (Release) and CMAKE_ARGS as for
# scripts/build.sh, e.g. CMAKE_ARGS="-DPELARIN_API_DEFAULT=https://api.example.com".
# PELARIN_RELEASE_PUBLIC_KEY (base64) is the public key installers are signed
# with; without one (here, in CMAKE_ARGS or in the folder's earlier
# configuration) the package is a development build, and PELARIN_RELEASE=1
# refuses to make it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-package}
key_args=()
if [ -n "${PELARIN_RELEASE_PUBLIC_KEY:-}" ]; then
    key_args=(-DPELARIN_RELEASE_PUBLIC_KEY="$PELARIN_RELEASE_PUBLIC_KEY")
fi
# shellcheck disable=SC2086 # CMAKE_ARGS is a list of arguments
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} \
    ${key_args[@]+"${key_args[@]}"} >/dev/null
# What the build was configured with, wherever it came from.
key=$(sed -n 's/^PELARIN_RELEASE_PUBLIC_KEY:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [ -z "$key" ]; then
    if [ "${PELARIN_RELEASE:-0}" = 1 ]; then
        echo "package.sh: PELARIN_RELEASE=1 but no release key is configured: set PELARIN_RELEASE_PUBLIC_KEY" \
            "(the public key the installers are signed with, base64)" >&2
        exit 1
    fi
    echo "package.sh: no release key configured: a development build ('pelarin --version' says so), which" \
        "opens only installers signed with the key in $build_dir/release-signing" >&2
fi
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target pelarin_installed
out=$(realpath "$build_dir")/packages
rm -rf "$out"
log=$(realpath "$build_dir")/cpack.log
(cd "$build_dir" && cpack -G DEB -B "$out" >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
# CPack's scratch folder is not part of the result.
rm -rf "$out/_CPack_Packages"
echo "$out"
