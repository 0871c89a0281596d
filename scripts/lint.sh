#!/usr/bin/env bash
# Lints the tree; any finding fails. Needs a configured and built tree in
# BUILD_DIR (default build): compile_commands.json for clang-tidy, the QML
# module under BUILD_DIR/qml for qmllint. All four steps always run.
#   1. clang-format --dry-run on every tracked .cpp/.h file.
#   2. clang-tidy (.clang-tidy) on the C++ files under src/ changed since
#      LINT_BASE (a commit). Without LINT_BASE: the parent of the oldest of the
#      last 30 commits, so a CI run covers more than the newest commit; when
#      that is not in the history (a shallow or short clone), every file under
#      src/. A changed header is checked through the .cpp beside it; headers
#      without one are checked where they are included. Files the build does
#      not compile (generated, other systems) are skipped, and so are files
#      found clean before with the same inputs (scripts/tidy.py).
#   3. qmllint on every tracked .qml file, our module resolved from BUILD_DIR/qml
#      (unqualified access aside, see below).
#   4. MinGW's g++ (MINGW_CXX) -fsyntax-only on every tracked *_win.cpp file:
#      the Windows API code, which no build here compiles. Such files include
#      no Qt header, only headers under their own src/<library>/.
# LINT_JOBS (default 2) clang-tidy processes run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
qmllint=${QMLLINT:-/usr/lib/qt6/bin/qmllint}
failed=()

echo "== clang-format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  failed+=(clang-format)
fi

echo "== clang-tidy"
base=${LINT_BASE:-}
if [ -z "$base" ]; then
  oldest=$(git rev-list --max-count=30 HEAD | tail -n 1)
  base=$(git rev-parse --verify --quiet "$oldest^" || true)
fi
if [ -n "$base" ]; then
  git rev-parse --verify --quiet "$base^{commit}" >/dev/null || { echo "LINT_BASE $base is not a commit" >&2; exit 2; }
  echo "files under src/ changed since $(git rev-parse --short "$base")"
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- 'src/*.cpp' 'src/*.h')
else
  echo "no base in this history: every file under src/"
  mapfile -t changed < <(git ls-files 'src/*.cpp' 'src/*.h')
fi
# Clang 14's front end cannot read Asio's C++20 coroutines against GCC 12's
# library (no __cpp_impl_coroutine): every line of these files would be an
# error. The sanitizer runs and GCC's warnings still cover them.
tidy_skip=(src/ssr/net.cpp src/ssr/http_front.cpp src/ssr/resolver.cpp src/ssr/probe.cpp)
declare -A seen=()
units=()
for file in "${changed[@]}"; do
  unit=${file%.*}.cpp
  [ -f "$unit" ] || continue
  [ -z "${seen[$unit]:-}" ] || continue
  seen[$unit]=1
  if printf '%s\n' "${tidy_skip[@]}" | grep -qxF "$unit"; then
    echo "skipped (clang cannot parse its coroutines): $unit"
    continue
  fi
  if grep -qF "\"$PWD/$unit\"" "$build_dir/compile_commands.json"; then
    units+=("$unit")
  else
    echo "skipped (not compiled here): $unit"
  fi
done
if [ ${#units[@]} -gt 0 ]; then
  echo "${#units[@]} file(s)"
  if ! python3 scripts/tidy.py "$build_dir" "${LINT_JOBS:-2}" "${units[@]}"; then
    failed+=(clang-tidy)
  fi
else
  echo "nothing to check"
fi

echo "== qmllint"
# Qt 6.4's qmllint reports every use of an outer id inside a delegate or an
# inline component as unqualified: legal QML that only Qt 6.5's
# "pragma ComponentBehavior: Bound" lets it check. Every other warning fails.
mapfile -t qml < <(git ls-files '*.qml')
if [ ${#qml[@]} -gt 0 ] && ! "$qmllint" --unqualified disable -I "$build_dir/qml" "${qml[@]}"; then
  failed+=(qmllint)
fi

echo "== windows"
mingw=${MINGW_CXX:-x86_64-w64-mingw32-g++}
mapfile -t windows < <(git ls-files '*_win.cpp')
if [ ${#windows[@]} -eq 0 ]; then
  echo "nothing to check"
elif ! command -v "$mingw" >/dev/null; then
  echo "$mingw not found (scripts/install-deps.sh installs it)" >&2
  failed+=(windows)
else
  echo "${#windows[@]} file(s)"
  for file in "${windows[@]}"; do
    library=$(cut -d/ -f1-2 <<<"$file")
    if ! "$mingw" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$library" "$file"; then
      failed+=("windows:$file")
    fi
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "lint failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint passed"
