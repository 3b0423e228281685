#!/usr/bin/env bash
# What one run of extract-tile costs, beside the floor of any process (an
# empty static C program) and beside dd extracting the same 8256 bytes
# (dd with the blocks that bench/lib.sh works out), all measured in the same run,
# for the default static build and for the packaged, dynamically linked one:
# user-space instructions (callgrind), wall time in alternating rounds
# (hyperfine, one run of each command per round, the order rotated every
# round), and peak resident memory (/usr/bin/time). A benchmark, not a test:
# it prints figures and ratios and judges nothing.
#
#   bash bench/startup.sh            # ROUNDS=500 by default
#   ROUNDS=2000 bash bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

rounds=${ROUNDS:-500}
needs valgrind hyperfine /usr/bin/time
build_measured_builds
image=$PWD/examples/sample.fw

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cc -static -O2 bench/empty.c -o "$scratch/empty"
sparse=$scratch/sparse.fw
cp "$image" "$sparse"
truncate -s 2G "$sparse"

names=("empty static C program" "extract-tile, static (default)" "extract-tile, dynamic (package)" "dd")
runs=("$scratch/empty"
    "$PWD/build/release/extract-tile $image $scratch/static.bin"
    "$PWD/build/dynamic/extract-tile $image $scratch/dynamic.bin"
    "dd if=$image of=$scratch/dd.bin $dd_extracts status=none")
own_environment=()

declare -a counts own_counts
for i in "${!runs[@]}"; do
    read -ra run <<<"${runs[$i]}"
    counts[i]=$(instructions fixed_environment "${run[@]}")
    own_counts[i]=$(instructions own_environment "${run[@]}")
done
sparse_count=$(instructions fixed_environment build/release/extract-tile "$sparse" "$scratch/tile.bin")

# hyperfine runs each command without a shell; one run of each per call makes
# a round, and rotating the order every round spreads any drift evenly.
for i in "${!runs[@]}"; do : >"$scratch/times.$i"; done
for ((round = 0; round < rounds; round++)); do
    order=()
    for ((k = 0; k < ${#runs[@]}; k++)); do order+=("${runs[(k + round) % ${#runs[@]}]}"); done
    hyperfine -N --runs 1 --style none --export-csv "$scratch/round.csv" "${order[@]}" 2>/dev/null
    while IFS=, read -r command _ _ median_seconds _; do
        for i in "${!runs[@]}"; do
            [ "$command" = "${runs[$i]}" ] && echo "$median_seconds" >>"$scratch/times.$i"
        done
    done <"$scratch/round.csv"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_kb() {
    for _ in $(seq 21); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null; done | median
}

printf '%-34s %14s %8s %8s %12s %8s %9s\n' "per run, on examples/sample.fw" "instructions" "/floor" "/dd" \
    "wall (ms)" "/dd" "peak kB"
last=$((${#runs[@]} - 1))
dd_ms=$(median <"$scratch/times.$last" | awk '{ printf "%.3f", $1 * 1000 }')
for i in "${!runs[@]}"; do
    read -ra run <<<"${runs[$i]}"
    ms=$(median <"$scratch/times.$i" | awk '{ printf "%.3f", $1 * 1000 }')
    printf '%-34s %14s %8s %8s %12s %8s %9s\n' "${names[$i]}" "${counts[$i]}" "$(ratio "${counts[$i]}" "${counts[0]}")" \
        "$(ratio "${counts[$i]}" "${counts[$last]}")" "$ms" "$(ratio "$ms" "$dd_ms")" "$(peak_kb "${run[@]}")"
done
echo
echo "instructions in the fixed environment (${fixed_environment[*]:1}); wall time: median of $rounds rounds"
printf 'static build on a 2 GiB sparse image: %s instructions (%+.2f%%)\n' "$sparse_count" \
    "$(awk -v a="$sparse_count" -v b="${counts[1]}" 'BEGIN { print (a - b) * 100 / b }')"
printf 'in this shell'"'"'s environment (%s variables):' "$(env | wc -l)"
for i in "${!runs[@]}"; do printf ' %s %s;' "${names[$i]}" "${own_counts[$i]}"; done
echo
