#!/usr/bin/env bash
# What one run of extract-tile costs, beside dd extracting the same 8256 bytes
# (dd if=IMG of=OUT bs=64 skip=1 count=129), measured in the same run:
# user-space instructions (callgrind), wall time in alternating pairs
# (hyperfine, one run of each per pair, the order swapped every pair), and
# peak resident memory (/usr/bin/time). A benchmark, not a test: it prints
# figures and ratios and judges nothing.
#
#   bash bench/startup.sh            # PAIRS=500 by default
#   PAIRS=2000 BUILD=build bash bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${PAIRS:-500}
build=${BUILD:-build}
for tool in valgrind hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install valgrind hyperfine time)" >&2; exit 1; }
done

cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target extract-tile >/dev/null
tool=$PWD/$build/extract-tile
image=$PWD/examples/sample.fw

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sparse=$scratch/sparse.fw
cp "$image" "$sparse"
truncate -s 2G "$sparse"

tile_run=("$tool" "$image" "$scratch/tile.bin")
sparse_run=("$tool" "$sparse" "$scratch/tile.bin")
dd_run=(dd "if=$image" "of=$scratch/dd.bin" bs=64 skip=1 count=129 status=none)

# glibc's start-up scans every environment variable, in dd as in this tool,
# so instruction counts are taken in one small, fixed environment; the
# caller's own is shown after them.
clean_env=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8)
own_env=()

# instructions ENVIRONMENT COMMAND...: ENVIRONMENT names one of the two above.
instructions() {
    local -n environment=$1
    shift
    "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

tile_instructions=$(instructions clean_env "${tile_run[@]}")
sparse_instructions=$(instructions clean_env "${sparse_run[@]}")
dd_instructions=$(instructions clean_env "${dd_run[@]}")
own_env_tile=$(instructions own_env "${tile_run[@]}")
own_env_dd=$(instructions own_env "${dd_run[@]}")

# hyperfine runs each command without a shell; one run of each per call makes
# a pair, and swapping the order every pair spreads any drift evenly.
tile_command="${tile_run[*]}"
dd_command="${dd_run[*]}"
: >"$scratch/tile.times"
: >"$scratch/dd.times"
for ((pair = 0; pair < pairs; pair++)); do
    if ((pair % 2)); then order=("$dd_command" "$tile_command"); else order=("$tile_command" "$dd_command"); fi
    hyperfine -N --runs 1 --style none --export-csv "$scratch/pair.csv" "${order[@]}" 2>/dev/null
    while IFS=, read -r command _ _ median_seconds _; do
        case $command in
            "$tile_command") echo "$median_seconds" >>"$scratch/tile.times" ;;
            "$dd_command") echo "$median_seconds" >>"$scratch/dd.times" ;;
        esac
    done <"$scratch/pair.csv"
done
tile_ms=$(median <"$scratch/tile.times" | awk '{ printf "%.3f", $1 * 1000 }')
dd_ms=$(median <"$scratch/dd.times" | awk '{ printf "%.3f", $1 * 1000 }')

peak_kb() {
    for _ in $(seq 21); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null; done | median
}
tile_kb=$(peak_kb "${tile_run[@]}")
dd_kb=$(peak_kb "${dd_run[@]}")

sparse_growth=$(awk -v a="$sparse_instructions" -v b="$tile_instructions" 'BEGIN { printf "%+.2f%%", (a - b) * 100 / b }')

printf '%-44s %14s %14s %8s\n' "per run, on examples/sample.fw" "extract-tile" "dd" "ratio"
printf '%-44s %14s %14s %8s\n' "user-space instructions (callgrind)" "$tile_instructions" "$dd_instructions" \
    "$(ratio "$tile_instructions" "$dd_instructions")"
printf '%-44s %14s %14s %8s\n' "wall time, median of $pairs pairs (ms)" "$tile_ms" "$dd_ms" "$(ratio "$tile_ms" "$dd_ms")"
printf '%-44s %14s %14s %8s\n' "peak resident memory, median of 21 (kB)" "$tile_kb" "$dd_kb" "$(ratio "$tile_kb" "$dd_kb")"
echo
printf '%-44s %14s %14s\n' "instructions on a 2 GiB sparse image" "$sparse_instructions" "($sparse_growth)"
printf '%-44s %14s %14s %8s\n' "instructions in this shell's environment" "$own_env_tile" "$own_env_dd" \
    "$(ratio "$own_env_tile" "$own_env_dd")"
printf '  (%s environment variables here; the figures above use %s)\n' "$(env | wc -l)" "${clean_env[*]:1}"
