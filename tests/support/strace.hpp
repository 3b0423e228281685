#pragma once

#include <string>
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
