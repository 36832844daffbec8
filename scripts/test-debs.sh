#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages on a fresh Debian bookworm root and uses them as a user would:
# debootstrap --variant=minbase into a temporary folder, `apt-get install ./*.deb` inside it
# (chroot; g++, cmake and pkg-config from Debian's archive, qt6-base-dev through the -dev
# packages' dependencies), then builds and runs the CMake consumer (tests/package/consumer) and
# the pkg-config consumer (tests/package/pkgconfig_consumer.cpp), runs tovcomp --version and a
# pack/list/unpack, checks the manual page and the copyright files, and purges the packages
# again. Takes minutes: everything comes from the mirror.
#
# usage: scripts/test-debs.sh [folder with the .deb files]
#   Default folder: build-pkg, filled by scripts/package.sh when it holds no package yet.
# Needs root, debootstrap and the Debian mirror that /etc/apt/sources.list(.d) names; without
# one of them it says why and exits 0 (skipped). TOV_DEBS_KEEP=1 leaves the root behind.
set -euo pipefail
cd "$(dirname "$0")/.."
DEBS=${1:-build-pkg}
SUITE=bookworm

skip() {
    echo "test-debs: skipped: $*"
    exit 0
}

# The first mirror of $SUITE in the host's apt sources: deb822 stanzas, then one-line entries.
host_mirror() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk -v suite="$SUITE" 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/) types = " " substr($i, 7) " "
                    if ($i ~ /^URIs:/) uris = substr($i, 6)
                    if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
                }
                gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                if (types ~ / deb / && suites ~ (" " suite " ")) {
                    split(uris, list, /[ \t]+/)
                    for (j in list) if (list[j] != "") { print list[j]; exit }
                }
            }' "$f")
        if [ -n "$uri" ]; then
            echo "$uri"
            return
        fi
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk -v suite="$SUITE" '$1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == suite) { print $i; exit }
            }' "$f")
        if [ -n "$uri" ]; then
            echo "$uri"
            return
        fi
    done
}

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot)"
command -v debootstrap > /dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"
MIRROR=$(host_mirror)
[ -n "$MIRROR" ] || skip "no $SUITE mirror in /etc/apt/sources.list(.d)"
# Only plain HTTP(S) mirrors can be checked and used from the empty root.
if [[ ! $MIRROR =~ ^(https?)://([^/:]+)(:([0-9]+))?(/|$) ]]; then
    skip "mirror $MIRROR is not http(s)"
fi
PORT=${BASH_REMATCH[4]:-$([ "${BASH_REMATCH[1]}" = https ] && echo 443 || echo 80)}
timeout 10 bash -c "exec 3<>/dev/tcp/${BASH_REMATCH[2]}/$PORT" 2> /dev/null ||
    skip "mirror $MIRROR is not reachable"

if ! compgen -G "$DEBS/*.deb" > /dev/null; then
    echo "== no packages in $DEBS: scripts/package.sh"
    TOV_BUILD_DIR=$DEBS bash scripts/package.sh
fi
mapfile -t PACKAGES < <(for deb in "$DEBS"/*.deb; do dpkg-deb -f "$deb" Package; done)
echo "== packages: ${PACKAGES[*]}"
echo "== mirror: $MIRROR"

START=$SECONDS
ROOT=$(mktemp -d /var/tmp/tov-debs.XXXXXX)
cleanup() {
    if mountpoint -q "$ROOT/proc"; then
        umount "$ROOT/proc"
    fi
    if [ "${TOV_DEBS_KEEP:-0}" = 1 ]; then
        echo "test-debs: root kept in $ROOT"
    elif ! mountpoint -q "$ROOT/proc"; then
        rm -rf "$ROOT"
    fi
}
trap cleanup EXIT
# Prints the phase and its time once it is over.
phase() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "   $name: $((SECONDS - start)) s"
}
in_root() {
    chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -ec "$1"
}

make_root() {
    if ! debootstrap --variant=minbase "$SUITE" "$ROOT" "$MIRROR" > "$ROOT.log" 2>&1; then
        tail -n 20 "$ROOT.log"
        rm -f "$ROOT.log"
        return 1
    fi
    rm -f "$ROOT.log"
}
phase "debootstrap --variant=minbase $SUITE" make_root
# mktemp made the folder for its owner only; as the root folder it must be open to apt's user.
chmod 755 "$ROOT"
mount -t proc proc "$ROOT/proc"
[ -s "$ROOT/etc/resolv.conf" ] || cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
# No service starts inside the root.
printf '#!/bin/sh\nexit 101\n' > "$ROOT/usr/sbin/policy-rc.d"
chmod 755 "$ROOT/usr/sbin/policy-rc.d"

mkdir -p "$ROOT/tmp/debs" "$ROOT/tmp/work"
cp "$DEBS"/*.deb "$ROOT/tmp/debs/"
cp -r tests/package/consumer "$ROOT/tmp/work/consumer"
cp tests/package/pkgconfig_consumer.cpp "$ROOT/tmp/work/"

phase "apt-get install ./*.deb g++ cmake make pkg-config" in_root '
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends /tmp/debs/*.deb g++ cmake make pkg-config \
        > /tmp/install.log 2>&1 || { tail -n 30 /tmp/install.log; exit 1; }'

phase "the installed files" in_root '
    for p in '"${PACKAGES[*]}"'; do
        test -f /usr/share/doc/$p/copyright || { echo "$p: no copyright file"; exit 1; }
    done
    test -f /usr/share/man/man1/tovcomp.1.gz
    ls /usr/lib/*/pkgconfig/tovlogger.pc /usr/lib/*/pkgconfig/tovcompression.pc \
        /usr/lib/*/pkgconfig/log4qt-compat.pc'

phase "CMake consumer" in_root '
    cd /tmp/work/consumer
    cmake -S . -B build > /dev/null
    cmake --build build > /dev/null
    ./build/consumer'

phase "pkg-config consumer" in_root '
    cd /tmp/work
    g++ -std=c++17 -fPIC pkgconfig_consumer.cpp -o pkgconfig_consumer \
        $(pkg-config --cflags --libs tovlogger tovcompression log4qt-compat)
    ./pkgconfig_consumer'

phase "tovcomp" in_root '
    tovcomp --version
    tovcomp pack -q -o /tmp/headers.tar.bz2 /usr/include/TOVLogger
    tovcomp list /tmp/headers.tar.bz2 | grep -x TOVLogger/ITOVLogger.h
    tovcomp unpack -q -C /tmp/copy /tmp/headers.tar.bz2
    diff -r /usr/include/TOVLogger /tmp/copy/TOVLogger'

phase "apt-get purge" in_root '
    apt-get purge -y -qq '"${PACKAGES[*]}"' > /tmp/purge.log 2>&1 || { cat /tmp/purge.log; exit 1; }
    if ls /usr/lib/*/libTOVLogger* /usr/share/doc/tovcomp 2> /dev/null; then
        echo "files left behind"
        exit 1
    fi'

echo "test-debs: the packages install, build, run and purge on a fresh $SUITE in $((SECONDS - START)) s"
