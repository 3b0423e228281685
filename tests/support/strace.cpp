/*
 * Builds strace command lines, probes once whether tracing works, and polls a trace file from a
 * thread that runs an action when a delayed call shows up.
 */
#include "strace.hpp"

#include "run_tool.hpp"

#include <chrono>
#include <fstream>
#include <utility>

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

// The thread starts in the last initialiser, as watcher is declared last, so watch() finds the
// other members already built.
WhenTraced::WhenTraced(std::filesystem::path trace_file, std::string traced_call, std::function<void()> act)
    : trace(std::move(trace_file)), call(std::move(traced_call)), action(std::move(act)), watcher([this] { watch(); })
{
}

WhenTraced::~WhenTraced()
{
    acted();
}

bool WhenTraced::acted()
{
    stop = true;
    // A second call, such as the destructor's after a test's own, finds the thread already joined
    // and just returns done.
    if (watcher.joinable()) {
        watcher.join();
    }
    return done;
}

void WhenTraced::watch()
{
    while (!stop) {
        // Each pass reads the file afresh from its start, so a trace not there yet, or a line half
        // written, is picked up by a later pass.
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            if (line.find(call) != std::string::npos && line.ends_with("(DELAYED)")) {
                action();
                done = true;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
