#include "strace.hpp"

#include "run_tool.hpp"

std::vector<std::string> strace_command(const Strace& strace)
{
    std::vector<std::string> words = {"strace", "-qq", "-o", strace.trace_to};
    for (const std::string& path : strace.paths) {
        words.insert(words.end(), {"-P", path});
    }
    if (!strace.calls.empty()) {
        words.insert(words.end(), {"-e", "trace=" + strace.calls});
    }
    if (!strace.fault.empty()) {
        words.insert(words.end(), {"-e", "inject=" + strace.fault});
    }
    return words;
}

bool strace_works()
{
    static const bool works = run_tool({.environment = TRACEABLE, .wrapper = strace_command({})}).status == 0;
    return works;
}
