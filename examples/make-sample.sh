#!/usr/bin/env bash
# Makes examples/sample.fw: the header, a short description padded with NULs,
# a tile that cycles through all 256 byte values, and a line of trailing bytes
# that the tool ignores. Writes elsewhere when given a path.
set -euo pipefail
output=${1:-$(dirname "$0")/sample.fw}

description='Sample board, tile rev 3'
description_size=40
tile_size=8256

cycle=$(mktemp)
trap 'rm -f "$cycle"' EXIT
for ((b = 0; b < 256; b++)); do printf "\\$(printf '%03o' "$b")"; done >"$cycle"

{
    printf 'BRANTHEL_FIRMWARE_V00_01'
    printf '%s' "$description"
    head -c $((description_size - ${#description})) /dev/zero
    for ((i = 0; i < tile_size / 256; i++)); do cat "$cycle"; done
    head -c $((tile_size % 256)) "$cycle"
    printf 'trailing bytes that are not part of the tile\n'
} >"$output"
