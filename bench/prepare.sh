# Sourced by the benchmarks: checks that the tools they measure with are
# there, and builds the tool as the default build and as the package's.
#
#   needs TOOL...            exits with a hint when any is missing
#   build_measured_builds    the release (static) and dynamic presets

needs() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "needs $tool: bash scripts/install-deps.sh bench" >&2; exit 1; }
    done
}

build_measured_builds() {
    local preset
    for preset in release dynamic; do
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" >/dev/null
    done
}
