#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the test programs with a sanitizer in a build tree of their own and runs every test.
#
# usage: scripts/sanitize.sh address|thread
#   address  AddressSanitizer with UndefinedBehaviorSanitizer (leaks included), in build-asan/
#   thread   ThreadSanitizer, in build-tsan/
# Configures through the presets of CMakePresets.json (asan, asan-debug, tsan).
# Environment: TOV_BUILD_DIR (the build tree), TOV_BUILD_TYPE (default RelWithDebInfo; Debug
# works as well), CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL (jobs; one per processor
# unless set, scripts/jobs.sh). The test setup passes the sanitizer options and the suppression
# files of tests/ to every test (tov_sanitizer_environment). Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

case "${1:-}" in
address)
    preset=asan
    [ "${TOV_BUILD_TYPE:-}" = Debug ] && preset=asan-debug
    ;;
thread)
    preset=tsan
    ;;
*)
    echo "usage: $0 address|thread" >&2
    exit 2
    ;;
esac

# The preset's tree, or TOV_BUILD_DIR; only what the tests need: no benchmarks.
configure=(--preset "$preset")
[ -n "${TOV_BUILD_DIR:-}" ] && configure+=(-B "$TOV_BUILD_DIR")
[ -n "${TOV_BUILD_TYPE:-}" ] && configure+=(-DCMAKE_BUILD_TYPE="$TOV_BUILD_TYPE")
cmake "${configure[@]}"
BUILD_DIR=${TOV_BUILD_DIR:-build-${preset}}
cmake --build "$BUILD_DIR"
echo "sanitize: $(sed -n 's/^TOV_SANITIZE:STRING=//p' "$BUILD_DIR/CMakeCache.txt")"
ctest --test-dir "$BUILD_DIR" --output-on-failure
