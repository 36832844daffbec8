#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DTOV_BUILD_TESTS=ON
cd "${TOV_BUILD_DIR:-build}"
ctest --output-on-failure -j2
