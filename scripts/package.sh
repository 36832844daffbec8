#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages (see README, "Debian packages, pkg-config and the API reference")
# into build-pkg/ (or $TOV_BUILD_DIR): scripts/build.sh's build (RelWithDebInfo, Debian's flags,
# prefix /usr), without tests in a new tree, then CPack. A tree scripts/build.sh made already,
# tests and all, is packaged as it is: only what CPack adds is built. Shows each package's
# control fields and checks them with lintian when it is installed. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TOV_BUILD_DIR:-build-pkg}
configure=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || configure=(-DTOV_BUILD_TESTS=OFF -DTOV_BUILD_BENCH=OFF)
TOV_BUILD_DIR=$BUILD_DIR bash scripts/build.sh "${configure[@]}"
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
