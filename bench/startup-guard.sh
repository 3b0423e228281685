#!/usr/bin/env bash
# Checks that a run of the tool's default build costs at most MAX_RATIO (1.5)
# times the instructions of an empty static C program, counted in the same run
# and the same fixed environment, so that the check holds on any machine.
# Prints both counts and the ratio; exits 1 above the limit.
#
#   bash bench/startup-guard.sh [BUILD_DIR]     default build/release
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

max_ratio=${MAX_RATIO:-1.5}
build=${1:-build/release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cc -static -O2 bench/empty.c -o "$scratch/empty"
empty=$(instructions fixed_environment "$scratch/empty")
tool=$(instructions fixed_environment "$build/extract-tile" examples/sample.fw "$scratch/tile.bin")
cmp -s "$scratch/tile.bin" "$sample_tile" || {
    echo "the measured run did not extract the sample's tile"
    exit 1
}

measured=$(ratio "$tool" "$empty")
printf '%-40s %10s\n' "empty static C program (instructions)" "$empty" "extract-tile, $build" "$tool"
printf '%-40s %10s (at most %s)\n' "ratio" "$measured" "$max_ratio"
awk -v r="$measured" -v m="$max_ratio" 'BEGIN { exit !(r <= m) }' || {
    echo "start-up cost above $max_ratio times the empty program"
    exit 1
}
