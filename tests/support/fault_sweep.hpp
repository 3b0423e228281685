#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The machinery of the fault sweep: the calls of a traced run, the faults to
// give each of them, the runs made at once, and the report. What must hold
// on every run is the sweep's own test.

// How often each system call occurs in a trace that strace wrote, with the
// call that started the tool, execve, left out: it is strace's own.
using CallCounts = std::map<std::string, std::size_t>;
CallCounts count_calls(const std::string& trace);

// One fault: the call, which occurrence of it, and the error it gives, or
// none when the run is killed there.
struct Fault {
    std::string call;
    std::size_t occurrence;
    std::string error;

    [[nodiscard]] bool kills() const { return error.empty(); }
    // strace's -e inject= value.
    [[nodiscard]] std::string injection() const;
};

// Every fault for the calls of a trace: at each occurrence of each call, the
// run killed there and the call failing with each error it can give.
std::vector<Fault> faults_of(const CallCounts& calls);

// How one run of the sweep went: the promise it broke, if any, and how it
// ended, for the report.
struct SweptRun {
    std::string broken;
    std::string ending;
};

// Makes run(i, faults[i]) for every fault, as many at once as the machine
// has cores.
std::vector<SweptRun> sweep(const std::vector<Fault>& faults,
                            const std::function<SweptRun(std::size_t, const Fault&)>& run);

// How many calls, occurrences and runs a sweep made, how the runs ended, and
// which calls it gave every error it knows, for want of a list of their own.
std::string report(const CallCounts& calls, const std::vector<SweptRun>& runs, std::chrono::milliseconds took);
