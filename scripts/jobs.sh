# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the build and test scripts: how many jobs cmake --build and ctest run at once.
# The machine's processors, unless the environment names a count; both tools read these
# variables themselves, so no command line repeats them.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
