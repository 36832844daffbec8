#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages (see README, "Debian packages, pkg-config and the API reference")
# into build-pkg/ (or $TOV_BUILD_DIR): a RelWithDebInfo build without tests, configured for
# /usr, then CPack. Shows each package's control fields and checks them with lintian when it is
# installed. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TOV_BUILD_DIR:-build-pkg}
# Debian's own build flags: hardening (fortified functions, stack protector, relocations
# read-only and bound at start) and the source folder mapped to "." in the binaries, so that
# they carry no build path (log lines name src/..., as they would in any build).
flags=()
if command -v dpkg-buildflags > /dev/null; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    flags=("-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
        "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags")
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOV_BUILD_TESTS=OFF \
    -DTOV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr "${flags[@]}"
cmake --build "$BUILD_DIR" -j2
rm -f "$BUILD_DIR"/*.deb
cmake --build "$BUILD_DIR" --target package
for deb in "$BUILD_DIR"/*.deb; do
    echo "== $deb"
    dpkg-deb -f "$deb" Package Version Section Depends | sed 's/^/   /'
done
if command -v lintian > /dev/null; then
    echo "== lintian"
    lintian --fail-on error "$BUILD_DIR"/*.deb
fi
