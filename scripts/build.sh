#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Configures and builds into build/ (or $TOV_BUILD_DIR). Extra arguments go to cmake's configure step.
# Jobs: one per processor, or CMAKE_BUILD_PARALLEL_LEVEL (scripts/jobs.sh).
# The tree is configured as the Debian packages are built: prefix /usr and Debian's own build
# flags, so the tests run on the code that ships and scripts/package.sh can package the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
BUILD_DIR=${TOV_BUILD_DIR:-build}
# Debian's flags: hardening (fortified functions, stack protector, relocations read-only and
# bound at start) and the source folder mapped to "." in the binaries, so that they carry no
# build path (log lines name src/..., as they would in any build).
flags=()
if command -v dpkg-buildflags > /dev/null; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    flags=("-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
        "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags")
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${TOV_BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_INSTALL_PREFIX=/usr "${flags[@]}" "$@"
cmake --build "$BUILD_DIR"
