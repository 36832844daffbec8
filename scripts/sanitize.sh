#!/usr/bin/env bash
# Builds the test programs with a sanitizer in a build tree of their own and runs every test.
#
# usage: scripts/sanitize.sh address|thread
#   address  AddressSanitizer with UndefinedBehaviorSanitizer (leaks included), in build-asan/
#   thread   ThreadSanitizer, in build-tsan/
# Environment: TOV_BUILD_DIR (the build tree), TOV_BUILD_TYPE (default RelWithDebInfo; Debug
# works as well). The test setup passes the sanitizer options and the suppression files of
# tests/ to every test program (tov_add_test). Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
address)
    sanitize=address,undefined
    dir=build-asan
    ;;
thread)
    sanitize=thread
    dir=build-tsan
    ;;
*)
    echo "usage: $0 address|thread" >&2
    exit 2
    ;;
esac

BUILD_DIR=${TOV_BUILD_DIR:-$dir}
# Only what the tests need: no benchmarks.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${TOV_BUILD_TYPE:-RelWithDebInfo}" \
    -DTOV_BUILD_TESTS=ON -DTOV_BUILD_BENCH=OFF -DTOV_SANITIZE="$sanitize"
cmake --build "$BUILD_DIR" -j2
cd "$BUILD_DIR"
echo "sanitize: $sanitize"
ctest --output-on-failure -j2
