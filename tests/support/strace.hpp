#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// strace, under which the fault tests run the tool to fake faults of the
// system in its own calls.
struct Strace {
    std::string trace_to = "/dev/null"; // where the trace goes
    std::vector<std::string> paths;     // only the calls on these paths (-P), or all
    std::string calls;                  // only these calls (-e trace=), or all
    std::string fault;                  // an -e inject= value, if any
};

// The command that runs a program under strace, quiet but for the trace.
std::vector<std::string> strace_command(const Strace& strace);

// The environment entries of a run under strace: LeakSanitizer cannot work
// under ptrace.
inline const std::vector<std::string> TRACEABLE = {"ASAN_OPTIONS=detect_leaks=0"};

// Whether strace can trace the tool here, found out once by a traced run.
bool strace_works();

// Acts once a call that strace delays at its exit shows in the trace it is
// writing: strace writes that call's line, ending in "(DELAYED)", as the
// delay begins. The first such line that holds `call` sets it off. So a test
// can change a file while the traced program is held at that very call,
// whenever the program gets there, and afterwards tell whether it did.
class WhenTraced {
public:
    WhenTraced(std::filesystem::path trace, std::string call, std::function<void()> action);
    WhenTraced(const WhenTraced&) = delete;
    WhenTraced& operator=(const WhenTraced&) = delete;
    WhenTraced(WhenTraced&&) = delete;
    WhenTraced& operator=(WhenTraced&&) = delete;
    ~WhenTraced();

    // Stops watching, once the traced run has ended; answers whether the
    // call showed and the action ran.
    bool acted();

private:
    void watch();

    const std::filesystem::path trace;
    const std::string call;
    const std::function<void()> action;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread watcher;
};
