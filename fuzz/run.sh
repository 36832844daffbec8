#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fuzzes the archive codec (the tar reader with and without tar compatibility, our bzip2 encoder
# against libbz2), the memory form of unpacking and the back end's property
# configurator with libFuzzer, for a bounded time per target:
#   fuzz/run.sh [seconds-per-target]          (default 60)
# Configures a clang build of its own (address and undefined-behaviour sanitizers, libFuzzer
# coverage), builds only the fuzz targets, writes seed corpora (the project's writer, and GNU
# tar and bsdtar where installed) and runs each target with a per-input timeout, memory limits
# and leak detection. Any crash, hang, leak or memory blow-up fails the script; the input that
# caused it is copied to fuzz/regressions/<target>/, which every test build replays.
# Environment: TOV_FUZZ_BUILD (build folder, default build-fuzz/ beside build/),
# TOV_FUZZ_WORK (corpora, findings and logs, default <build>/work), TOV_FUZZ_JOBS (build jobs
# and targets fuzzed side by side, default 2),
# TOV_FUZZ_TARGETS (a subset, blank-separated).
set -euo pipefail

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${TOV_FUZZ_BUILD:-$source_dir/build-fuzz}
work=${TOV_FUZZ_WORK:-$build/work}
jobs=${TOV_FUZZ_JOBS:-$(nproc)}
targets=(${TOV_FUZZ_TARGETS:-tarfilter bzip2 tarbzip2 unpack properties bzip2encode bzip2decode})

# Per target: longest input, and the time one input may take. A few bytes of bzip2 can
# decompress to gigabytes, which the job reads to the end: its inputs stay short. The encoder's
# target expands short inputs itself; long raw ones only slow it down.
declare -A max_len=([tarfilter]=16384 [bzip2]=4096 [tarbzip2]=4096 [unpack]=1024 [properties]=4096
    [bzip2encode]=65536 [bzip2decode]=8192)
timeout_seconds=30

for tool in clang-14 clang++-14 cmake; do
    command -v "$tool" > /dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

CC=clang-14 CXX=clang++-14 cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOV_BUILD_TESTS=OFF -DTOV_BUILD_FUZZERS=ON \
    -DTOV_SANITIZE=fuzzer-no-link,address,undefined > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 2; }
build_targets=(tovfuzz_seeds)
for target in "${targets[@]}"; do
    build_targets+=("tovfuzz_$target")
done
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}" > "$build.build.log" 2>&1 \
    || { tail -50 "$build.build.log" >&2; echo "run.sh: the build failed (is fuzz/ in the top-level CMakeLists.txt?)" >&2; exit 2; }

# Seeds: made afresh each run, never kept in the repository.
seeds=$work/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/bin/tovfuzz_seeds" "$seeds"
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree/dir/$(printf 'n%.0s' {1..120})"
printf 'small\n' > "$tree/small.txt"
head -c 1500 /dev/urandom > "$tree/dir/block.bin"
printf 'long\n' > "$tree/dir/$(printf 'n%.0s' {1..120})/long.txt"
: > "$tree/empty"
touch -d @-1.5 "$tree/small.txt"
# Links, a sparse file (data in two places, a hole at the end) and a name that is not UTF-8,
# for the reader's tar compatibility.
ln -s small.txt "$tree/symbolic"
ln -s "$(printf 't%.0s' {1..120})" "$tree/dir/long-target"
ln "$tree/small.txt" "$tree/hard"
truncate -s 100K "$tree/sparse.bin"
printf 'data' | dd of="$tree/sparse.bin" bs=1 seek=8192 conv=notrunc 2> /dev/null
printf 'more' | dd of="$tree/sparse.bin" bs=1 seek=40000 conv=notrunc 2> /dev/null
printf 'latin-1\n' > "$tree/caf$(printf '\351')"
add_tool_seeds() { # <name> <command...>: a plain archive of the tree for the tar reader
    local name=$1
    shift
    "$@" -cf "$seeds/tarfilter/$name.tar" -C "$tree" . 2> /dev/null || return 0
    for compressed in bzip2 tarbzip2 unpack; do
        bzip2 -c "$seeds/tarfilter/$name.tar" > "$seeds/$compressed/$name.tar.bz2"
    done
}
if command -v tar > /dev/null; then
    add_tool_seeds gnu tar --format=gnu
    add_tool_seeds gnu-sparse tar --format=gnu --sparse
    add_tool_seeds oldgnu-sparse tar --format=oldgnu --sparse
    add_tool_seeds ustar tar --format=ustar
    add_tool_seeds posix-sparse tar --format=posix --sparse
    add_tool_seeds posix-sparse-0.1 tar --format=posix --sparse --sparse-version=0.1
    add_tool_seeds posix-sparse-0.0 tar --format=posix --sparse --sparse-version=0.0
    add_tool_seeds v7 tar --format=v7
    add_tool_seeds volume-label tar --format=gnu --label=volume
fi
if command -v bsdtar > /dev/null; then
    add_tool_seeds bsdtar bsdtar --format=gnutar
    add_tool_seeds bsdtar-restricted-pax bsdtar
    add_tool_seeds bsdtar-pax bsdtar --format=pax
    add_tool_seeds bsdtar-ustar bsdtar --format=ustar
fi

# One target: its summary line in $work/summary/<target>, its exit status 0 or 1.
fuzz_target() {
    local target=$1
    local corpus=$work/corpus/$target
    local findings=$work/findings/$target
    local log=$work/logs/$target.log
    mkdir -p "$corpus" "$findings" "$work/logs" "$work/summary"
    rm -f "$findings"/*
    local corpora=("$corpus" "$seeds/$target")
    [ -d "$here/regressions/$target" ] && corpora+=("$here/regressions/$target")
    echo "== $target: ${seconds}s"
    local result=0
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/tovfuzz_$target" -max_total_time="$seconds" -timeout="$timeout_seconds" \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -detect_leaks=1 -max_len="${max_len[$target]}" \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
        "${corpora[@]}" > "$log" 2>&1 || result=$?
    local runs found
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(find "$findings" -type f | wc -l)
    if [ "$result" -ne 0 ] || [ "$found" -ne 0 ]; then
        mkdir -p "$here/regressions/$target"
        for file in "$findings"/*; do
            [ -f "$file" ] && cp "$file" "$here/regressions/$target/"
        done
        grep -E "ERROR|SUMMARY|fuzz check failed|==[0-9]+==" "$log" | head -20 >&2 || true
        printf '%-11s %10s executions  FAILED (exit %d, %d inputs kept in fuzz/regressions/%s, log %s)\n' \
            "$target" "${runs:-?}" "$result" "$found" "$target" "$log" > "$work/summary/$target"
        return 1
    fi
    printf '%-11s %10s executions  ok\n' "$target" "${runs:-?}" > "$work/summary/$target"
}

# Each target is one process: $jobs of them run side by side.
status=0
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    fuzz_target "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done

for target in "${targets[@]}"; do
    cat "$work/summary/$target"
done
exit "$status"
