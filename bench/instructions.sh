# Sourced by the benchmarks: counts the user-space instructions of one run
# under callgrind, which counts the same for the same binary, input and
# environment whatever else the machine is doing.
#
#   instructions ENVIRONMENT COMMAND...
#
# ENVIRONMENT names an array holding the command's environment, such as
# fixed_environment below. glibc's start-up scans every environment variable
# (about 500 instructions each), so counts are comparable only in one fixed
# environment.
fixed_environment=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8)

instructions() {
    local -n environment=$1
    shift
    "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
