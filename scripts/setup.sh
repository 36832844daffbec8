#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs, only when missing, what building, testing and benchmarking need on Debian bookworm.
set -euo pipefail

packages=(
    cmake g++ make pkg-config binutils
    qt6-base-dev qt6-pdf-dev libbz2-dev libdivsufsort-dev
    help2man
    doxygen dpkg-dev file debootstrap
    bzip2 tar libarchive-tools lbzip2 pbzip2
    liblog4cxx-dev hyperfine time strace valgrind
    clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
