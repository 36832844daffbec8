#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up, builds and runs every test, one job per processor unless CMAKE_BUILD_PARALLEL_LEVEL
# or CTEST_PARALLEL_LEVEL say otherwise (scripts/jobs.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
bash scripts/setup.sh
bash scripts/build.sh -DTOV_BUILD_TESTS=ON
cd "${TOV_BUILD_DIR:-build}"
ctest --output-on-failure
