#include "fault_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace {

// The errors each call can give as its manual page lists them, less those
// that only a wrong argument causes. EBADF stays for fcntl and ioctl: the
// tool asks them about descriptors that may be closed (the standard ones at
// its start), and a closed descriptor answers so.
const std::map<std::string, std::vector<std::string>, std::less<>> ERRORS_OF_CALL = {
    {"read", {"EIO", "EINTR", "EAGAIN", "EISDIR"}},
    {"pread64", {"EIO", "EINTR"}},
    {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "EAGAIN", "EPIPE", "EPERM"}},
    {"open",
     {"EACCES", "EPERM", "ENOENT", "ENOTDIR", "ELOOP", "EISDIR", "EROFS", "ETXTBSY", "EMFILE", "ENFILE", "ENOMEM",
      "ENOSPC", "EDQUOT", "EINTR", "EOVERFLOW"}},
    {"openat",
     {"EACCES", "EPERM", "ENOENT", "ENOTDIR", "ELOOP", "EISDIR", "EROFS", "ETXTBSY", "EMFILE", "ENFILE", "ENOMEM",
      "ENOSPC", "EDQUOT", "EINTR", "EOVERFLOW", "EEXIST", "ENXIO"}},
    {"access", {"EACCES", "ENOENT", "EIO", "ENOMEM"}},
    {"readlink", {"EACCES", "ENOENT", "EIO", "ELOOP", "ENOMEM"}},
    {"newfstatat", {"EACCES", "EIO", "ENOMEM", "EOVERFLOW"}},
    {"fstat", {"EIO", "ENOMEM", "EOVERFLOW"}},
    {"statx", {"EACCES", "EIO", "ENOMEM"}},
    {"fcntl", {"EBADF", "EMFILE", "EINVAL"}},
    {"ftruncate", {"EIO", "EINTR", "EPERM", "EFBIG"}},
    {"close", {"EIO", "EINTR", "ENOSPC", "EDQUOT"}},
    {"ioctl", {"ENOTTY", "EIO", "EBADF"}},
    {"mmap", {"ENOMEM", "EAGAIN", "EACCES", "EPERM"}},
    {"mprotect", {"ENOMEM", "EACCES"}},
    {"munmap", {"ENOMEM"}},
    {"getrandom", {"EAGAIN", "EINTR", "ENOSYS"}},
};

// A call that the table does not name gets every error that the table holds
// for any call, so that a call the tool starts to make is swept with the
// errors it can really give, whatever it is.
const std::vector<std::string>& errors_of_any_call()
{
    static const std::vector<std::string> every = [] {
        std::set<std::string> errors;
        for (const auto& [call, its_errors] : ERRORS_OF_CALL) {
            errors.insert(its_errors.begin(), its_errors.end());
        }
        return std::vector<std::string>(errors.begin(), errors.end());
    }();
    return every;
}

// Calls that report no error, and one whose failure strace cannot fake: brk
// fails by answering with the old break, not with an error.
const std::set<std::string, std::less<>> CALLS_THAT_CANNOT_FAIL = {"exit_group", "exit",   "set_tid_address",
                                                                   "getpid",     "gettid", "brk"};

const std::vector<std::string>& errors_of(const std::string& call)
{
    static const std::vector<std::string> none;
    if (CALLS_THAT_CANNOT_FAIL.contains(call)) {
        return none;
    }
    const auto known = ERRORS_OF_CALL.find(call);
    return known == ERRORS_OF_CALL.end() ? errors_of_any_call() : known->second;
}

} // namespace

CallCounts count_calls(const std::string& trace)
{
    CallCounts counts;
    std::istringstream lines_of(trace);
    for (std::string line; std::getline(lines_of, line);) {
        const std::size_t paren = line.find('(');
        const std::string call = line.substr(0, paren);
        const bool is_call = paren != std::string::npos && !call.empty() &&
                             std::ranges::all_of(call, [](char c) { return std::isalnum(c) != 0 || c == '_'; });
        if (is_call && call != "execve") {
            ++counts[call];
        }
    }
    return counts;
}

std::string Fault::injection() const
{
    const std::string what = kills() ? "signal=SIGKILL" : "error=" + error;
    return call + ":" + what + ":when=" + std::to_string(occurrence);
}

std::vector<Fault> faults_of(const CallCounts& calls)
{
    std::vector<Fault> faults;
    for (const auto& [call, count] : calls) {
        std::vector<std::string> errors = {""}; // killed
        errors.insert(errors.end(), errors_of(call).begin(), errors_of(call).end());
        for (std::size_t occurrence = 1; occurrence <= count; ++occurrence) {
            const auto fault_there = [name = call, occurrence](const std::string& error) {
                return Fault{.call = name, .occurrence = occurrence, .error = error};
            };
            std::ranges::transform(errors, std::back_inserter(faults), fault_there);
        }
    }
    return faults;
}

std::vector<SweptRun> sweep(const std::vector<Fault>& faults,
                            const std::function<SweptRun(std::size_t, const Fault&)>& run)
{
    std::vector<SweptRun> runs(faults.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < faults.size(); i = next++) {
            runs[i] = run(i, faults[i]);
        }
    };
    std::vector<std::thread> workers;
    std::generate_n(std::back_inserter(workers), std::max(2U, std::thread::hardware_concurrency()),
                    [&worker] { return std::thread(worker); });
    std::ranges::for_each(workers, [](std::thread& each) { each.join(); });
    return runs;
}

std::string report(const CallCounts& calls, const std::vector<SweptRun>& runs, std::chrono::milliseconds took)
{
    std::size_t occurrences = 0;
    std::string calls_of_any_kind;
    for (const auto& [call, count] : calls) {
        occurrences += count;
        if (!CALLS_THAT_CANNOT_FAIL.contains(call) && !ERRORS_OF_CALL.contains(call)) {
            calls_of_any_kind += " " + call;
        }
    }
    std::map<std::string, std::size_t> endings;
    for (const SweptRun& run : runs) {
        ++endings[run.ending];
    }
    std::ostringstream text;
    text << calls.size() << " system calls, " << occurrences << " occurrences, " << runs.size() << " runs, "
         << took.count() << " ms\n  ended:";
    for (const auto& [how, count] : endings) {
        text << " " << how << " " << count << ";";
    }
    text << "\n  swept with every error the table holds (" << errors_of_any_call().size() << "):" << calls_of_any_kind
         << "\n";
    return text.str();
}
