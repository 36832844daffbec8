# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the benchmark scripts. Needs WORK (a scratch folder) and REPEAT (runs per command).
#
# measure <label> <command...>: runs the command REPEAT times and keeps the run with the least
# CPU time (user + system), the fairer figure on a machine shared with others; appends a row
# with its wall time, CPU time and max RSS to ROWS and leaves its CPU time in LAST_CPU.
ROWS=()
measure() {
    local label=$1
    shift
    local best="" bestWall="" bestRss=""
    for _ in $(seq "$REPEAT"); do
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > "$WORK/out"
        read -r wall user sys rss < "$WORK/time"
        local cpu
        cpu=$(awk "BEGIN{printf \"%.2f\", $user + $sys}")
        if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then
            best=$cpu
            bestWall=$wall
            bestRss=$rss
        fi
    done
    LAST_CPU=$best
    ROWS+=("$(printf '%-36s %8s s %8s s %10s KiB' "$label" "$bestWall" "$best" "$bestRss")")
}
