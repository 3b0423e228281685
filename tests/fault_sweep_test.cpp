#include "case_name.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every system call of one good run, made to fail in turn. The sweep traces
// the run with strace, then runs the tool again for every call it made, at
// every occurrence of that call, once with each error the call can really
// give and once killed there, strace faking that one fault. A call that a
// later version of the tool starts to make is swept like the others, with no
// case written for it. On every run:
// - the image is byte for byte what it was;
// - status 0 means standard output is exactly the six lines of success and
//   the tile file holds exactly the tile;
// - any other status means the last line is "Exiting! " and the tile file
//   holds what it held before the run, or nothing; or that nothing was
//   printed and the tile file is as it was;
// - nothing else is written to standard error;
// - a run that died before printing anything (a fault in the process's own
//   start, where the dynamic loader and the C library report on standard
//   error) has changed nothing;
// - a run killed at any call leaves the tile file holding what it held,
//   nothing, or exactly the tile.

// The errors each call can give as its manual page lists them, less those
// that only a wrong argument causes.
const std::map<std::string, std::vector<std::string>, std::less<>> ERRORS_OF_CALL = {
    {"read", {"EIO", "EINTR", "EAGAIN", "EISDIR"}},
    {"pread64", {"EIO", "EINTR"}},
    {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "EAGAIN", "EPIPE", "EPERM"}},
    {"open",
     {"EACCES", "EPERM", "ENOENT", "ENOTDIR", "ELOOP", "EISDIR", "EROFS", "ETXTBSY", "EMFILE", "ENFILE", "ENOMEM",
      "ENOSPC", "EDQUOT", "EINTR", "EOVERFLOW"}},
    {"openat",
     {"EACCES", "EPERM", "ENOENT", "ENOTDIR", "ELOOP", "EISDIR", "EROFS", "ETXTBSY", "EMFILE", "ENFILE", "ENOMEM",
      "ENOSPC", "EDQUOT", "EINTR", "EOVERFLOW"}},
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

// What a sandbox's seccomp filter, or a kernel short of memory, can make any
// call give: the errors for a call that the table above does not name.
const std::vector<std::string> ERRORS_OF_ANY_CALL = {"EPERM", "ENOSYS", "ENOMEM"};

// Calls that report no error, and one whose failure strace cannot fake: brk
// fails by answering with the old break, not with an error.
const std::set<std::string, std::less<>> CALLS_THAT_CANNOT_FAIL = {"exit_group", "exit",   "set_tid_address",
                                                                   "getpid",     "gettid", "brk"};

// How the tile file is named, and what it is, before the run.
enum class Output {
    NEW_FILE,
    EARLIER_TILE,  // a file that holds an earlier run's tile
    THE_IMAGE,     // the image's own path
    LINK_TO_IMAGE, // a symlink to the image
};

struct Situation {
    const char* name;
    Output output;
    bool image_on_stdin = false; // read as /dev/stdin, redirected from the image
};

const std::string IMAGE = test_image("swept board");
const std::string EARLIER_TILE = "the tile of an earlier run";

// One run's directory, files and command, as the situation has them.
struct Scene {
    fs::path image;
    fs::path output; // the path given for the tile file
    std::optional<std::string> tile_before;
    bool output_is_image = false;
    Invocation invocation;
    std::string success; // the six lines of a good run
};

Scene set_scene(const fs::path& dir, const Situation& situation)
{
    fs::create_directory(dir);
    Scene scene;
    scene.image = dir / "fw.bin";
    write_file(scene.image, IMAGE);
    scene.output = dir / "tile.bin";
    switch (situation.output) {
    case Output::NEW_FILE:
        break;
    case Output::EARLIER_TILE:
        write_file(scene.output, EARLIER_TILE);
        scene.tile_before = EARLIER_TILE;
        break;
    case Output::THE_IMAGE:
        scene.output = scene.image;
        scene.output_is_image = true;
        break;
    case Output::LINK_TO_IMAGE:
        fs::create_symlink(scene.image.filename(), scene.output);
        scene.output_is_image = true;
        break;
    }
    const fs::path firmware = situation.image_on_stdin ? fs::path("/dev/stdin") : scene.image;
    scene.invocation = {.arguments = {firmware, scene.output},
                        .input = situation.image_on_stdin ? StandardInput(FromFile{scene.image}) : Inherited{},
                        .environment = TRACEABLE};
    scene.success = lines({opened(firmware), opened(scene.output)}) + HEADER_LINES +
                    lines({"FirmwareDescription='swept board'", "tile: wrote 8256 bytes."});
    return scene;
}

std::optional<std::string> contents_if_any(const fs::path& path)
{
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    return read_file(path);
}

// One fault: the call, which occurrence of it, and the error it gives, or
// none when the run is killed there.
struct Fault {
    std::string call;
    std::size_t occurrence;
    std::string error;

    [[nodiscard]] bool kills() const { return error.empty(); }

    [[nodiscard]] std::string injection() const
    {
        const std::string what = kills() ? "signal=SIGKILL" : "error=" + error;
        return "inject=" + call + ":" + what + ":when=" + std::to_string(occurrence);
    }
};

// The tool's lines go out at its end, so a run that died before it printed
// anything may have died anywhere up to there: in the dynamic loader or the
// C library's start above all, which end with status 127 and a message on
// standard error, or crash.
bool died_before_printing(const Outcome& outcome)
{
    constexpr int COULD_NOT_START = 127;
    return outcome.out.empty() && (outcome.status == COULD_NOT_START || outcome.signal != 0);
}

// Which promise a run broke, or nothing: a run that was killed, or one that
// ended by itself.
std::string broken_promise(const Scene& scene, bool killed, const Outcome& outcome)
{
    if (read_file(scene.image) != IMAGE) {
        return "the image changed";
    }
    const std::optional<std::string> tile_after = contents_if_any(scene.output);
    // Named as the image, the tile file is the image, checked just above.
    const bool tile_unchanged = scene.output_is_image || tile_after == scene.tile_before;
    const bool tile_empty = scene.output_is_image || tile_after == "";
    if (killed) {
        return tile_unchanged || tile_empty || tile_after == test_tile()
                   ? ""
                   : "killed, it left the tile file neither as it was, nor empty, nor the tile";
    }
    if (died_before_printing(outcome)) {
        return tile_unchanged ? "" : "it died before printing anything, yet the tile file changed";
    }
    if (!outcome.err.empty()) {
        return "it wrote to standard error: " + outcome.err;
    }
    if (outcome.signal != 0) {
        return "it was killed by signal " + std::to_string(outcome.signal);
    }
    if (outcome.status == 0) {
        if (outcome.out != scene.success) {
            return "status 0, but standard output was: " + outcome.out;
        }
        return scene.output_is_image || tile_after == test_tile() ? "" : "status 0, but the tile file is no tile";
    }
    // A run that printed nothing at all (one that could not tell standard
    // output from the image) must have changed nothing either.
    const std::string last_line = "Exiting! \n";
    if (outcome.out.empty() && !tile_unchanged) {
        return "status " + std::to_string(outcome.status) + ", nothing printed, but the tile file changed";
    }
    if (!outcome.out.empty() && !outcome.out.ends_with(last_line)) {
        return "status " + std::to_string(outcome.status) + ", but standard output was: " + outcome.out;
    }
    return tile_unchanged || tile_empty ? ""
                                        : "status " + std::to_string(outcome.status) + ", but the tile file changed";
}

// How often each call occurs in a trace that strace wrote, with the call
// that started the tool, execve, left out: it is strace's own.
std::map<std::string, std::size_t> count_calls(const std::string& trace)
{
    std::map<std::string, std::size_t> counts;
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

const std::vector<std::string>& errors_of(const std::string& call)
{
    static const std::vector<std::string> none;
    if (CALLS_THAT_CANNOT_FAIL.contains(call)) {
        return none;
    }
    const auto known = ERRORS_OF_CALL.find(call);
    return known == ERRORS_OF_CALL.end() ? ERRORS_OF_ANY_CALL : known->second;
}

// Every fault for the calls of a trace: at each occurrence of each call, the
// run killed there and the call failing with each of its errors.
std::vector<Fault> faults_of(const std::map<std::string, std::size_t>& calls)
{
    std::vector<Fault> faults;
    for (const auto& [call, count] : calls) {
        std::vector<std::string> errors = {""}; // killed
        errors.insert(errors.end(), errors_of(call).begin(), errors_of(call).end());
        for (std::size_t occurrence = 1; occurrence <= count; ++occurrence) {
            std::ranges::transform(errors, std::back_inserter(faults),
                                   [name = call, occurrence](const std::string& error) {
                                       return Fault{name, occurrence, error};
                                   });
        }
    }
    return faults;
}

// strace's options that keep to the calls on the image and the tile file.
std::vector<std::string> calls_on_the_files(const Scene& scene)
{
    std::vector<std::string> options = {"-P", scene.image.string()};
    // A tile file named as the image is the image; given the link to it,
    // strace would say on standard error that it resolved the link.
    if (!scene.output_is_image) {
        options.insert(options.end(), {"-P", scene.output.string()});
    }
    return options;
}

// The strace command that a scene's run goes under, with options of its own.
std::vector<std::string> strace(const Scene& scene, bool only_the_files, std::initializer_list<std::string> options)
{
    std::vector<std::string> command = {"strace", "-qq"};
    if (only_the_files) {
        const std::vector<std::string> files = calls_on_the_files(scene);
        command.insert(command.end(), files.begin(), files.end());
    }
    command.insert(command.end(), options);
    return command;
}

// How a run of the sweep went: the promise it broke, if any, and how it
// ended, for the summary.
struct SweptRun {
    std::string broken;
    std::string ending;
};

std::string ending(const Fault& fault, const Outcome& outcome)
{
    if (fault.kills()) {
        return "killed";
    }
    if (died_before_printing(outcome)) {
        return "died before printing";
    }
    return "status " + std::to_string(outcome.status);
}

// Runs the tool once for each fault, each run in a directory of its own
// under dir, as many at once as the machine has cores.
std::vector<SweptRun> sweep(const fs::path& dir, const Situation& situation, const std::vector<Fault>& faults,
                            bool only_the_files)
{
    std::vector<SweptRun> runs(faults.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < faults.size(); i = next++) {
            const fs::path run_dir = dir / std::to_string(i);
            const Scene scene = set_scene(run_dir, situation);
            Invocation invocation = scene.invocation;
            invocation.wrapper =
                strace(scene, only_the_files,
                       {"-o", "/dev/null", "-e", "trace=" + faults[i].call, "-e", faults[i].injection()});
            const Outcome outcome = run_tool(invocation);
            runs[i] = {broken_promise(scene, faults[i].kills(), outcome), ending(faults[i], outcome)};
            fs::remove_all(run_dir);
        }
    };
    std::vector<std::thread> workers;
    std::generate_n(std::back_inserter(workers), std::max(2U, std::thread::hardware_concurrency()),
                    [&worker] { return std::thread(worker); });
    std::ranges::for_each(workers, [](std::thread& each) { each.join(); });
    return runs;
}

// How many calls, occurrences and runs a sweep made, how the runs ended, and
// which calls it gave the errors that any call can give.
std::string summary(const std::map<std::string, std::size_t>& calls, const std::vector<SweptRun>& runs,
                    std::chrono::milliseconds took)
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
    text << "\n  swept with the errors any call can give:" << calls_of_any_kind << "\n";
    return text.str();
}

class FaultSweep : public ExtractTile, public ::testing::WithParamInterface<Situation> {};

TEST_P(FaultSweep, KeepsEveryPromiseWhicheverCallFails)
{
    if (tool_runs_under_emulator()) {
        GTEST_SKIP() << "under the emulator strace sees the emulator's system calls, not the tool's";
    }
    if (!strace_can_run()) {
        GTEST_SKIP() << "strace cannot run here, so no fault can be injected";
    }
    const auto started = std::chrono::steady_clock::now();

    const Scene traced = set_scene(dir / "traced", GetParam());
    const fs::path trace = dir / "trace";
    Invocation tracing = traced.invocation;
    tracing.wrapper = strace(traced, false, {"-o", trace.string()});
    const Outcome good_run = run_tool(tracing);
    ASSERT_EQ(broken_promise(traced, false, good_run), "");
    ASSERT_EQ(good_run.status, traced.output_is_image ? 1 : 0) << good_run.out;
    // AddressSanitizer's runtime spins forever when one of its own calls
    // fails (an mmap above all), so under it the sweep keeps to the calls on
    // the image and the tile file, which are all the tool's own.
    const bool only_the_files = read_file(trace).find("libasan.so") != std::string::npos;
    if (only_the_files) {
        tracing.wrapper = strace(traced, true, {"-o", trace.string()});
        ASSERT_EQ(run_tool(tracing).status, good_run.status);
    }
    const std::map<std::string, std::size_t> calls = count_calls(read_file(trace));
    ASSERT_FALSE(calls.empty()) << "the trace holds no system call";

    const std::vector<Fault> faults = faults_of(calls);
    const std::vector<SweptRun> runs = sweep(dir, GetParam(), faults, only_the_files);
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (!runs[i].broken.empty()) {
            ADD_FAILURE() << faults[i].injection() << ": " << runs[i].broken;
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << GetParam().name << (only_the_files ? ", the calls on the two files" : "") << ": "
              << summary(calls, runs, took);
}

INSTANTIATE_TEST_SUITE_P(Situations, FaultSweep,
                         ::testing::Values(Situation{"NewTileFile", Output::NEW_FILE},
                                           Situation{"EarlierTile", Output::EARLIER_TILE},
                                           Situation{"ImageOnStandardInput", Output::NEW_FILE, true},
                                           Situation{"TileFileIsTheImage", Output::THE_IMAGE},
                                           Situation{"TileFileLinksToTheImage", Output::LINK_TO_IMAGE}),
                         CaseName());

} // namespace
