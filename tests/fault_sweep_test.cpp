#include "case_name.hpp"
#include "expected_lines.hpp"
#include "fault_sweep.hpp"
#include "strace.hpp"
#include "sweep_scene.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every system call of one good run, made to fail in turn. The sweep traces
// the run with strace, then runs the tool again for every call it made, at
// every occurrence of that call, once with each error the call can give and
// once killed there, strace faking that one fault. A call that a later
// version of the tool starts to make is swept like the others, with no case
// written for it. On every run:
// - the image is byte for byte what it was;
// - status 0 means standard output got exactly the six lines of success and
//   the tile file holds exactly the tile;
// - any other status means the last line is "Exiting! " and the tile file
//   holds what it held before the run, or nothing; or that nothing was
//   printed and the tile file is as it was; or, with status 4, that every
//   line was written but standard output's close failed, and the tile file
//   holds nothing or what it held;
// - nothing else is written to standard error;
// - a run that died before printing anything (a fault in the process's own
//   start, where the dynamic loader and the C library report on standard
//   error) has left the tile file as it was;
// - a run killed at any call leaves the tile file holding what it held,
//   nothing, or exactly the tile.
// Where standard output is the tile file, that file holds the lines and
// never any part of the tile; where no line can be seen (the reader has
// gone), the rules on the tile file still hold.

// A scene of the situation, standard output on a terminal in a locale of
// its own, so that the calls that load it are swept too.
Scene scene_of(const fs::path& dir, const Situation& situation)
{
    Scene scene = set_scene(dir, situation, "swept board");
    scene.invocation.environment.insert(scene.invocation.environment.end(), TRACEABLE.begin(), TRACEABLE.end());
    if (situation.lines == Lines::TO_TERMINAL) {
        scene.invocation.environment.insert(scene.invocation.environment.end(),
                                            {"LOCPATH=" EXTRACT_TILE_TEST_LOCALES, "LC_ALL=test.UTF-8"});
    }
    return scene;
}

bool holds_part_of_the_tile(const std::string& bytes)
{
    constexpr std::size_t some = 64;
    const std::string tile = test_tile();
    return bytes.find(tile.substr(0, some)) != std::string::npos ||
           bytes.find(tile.substr(tile.size() - some)) != std::string::npos;
}

// The tile file as the run found it: the image itself, checked apart; the
// log, which holds lines only; or what it held before.
bool tile_file_untouched(const Scene& scene, const std::optional<std::string>& after)
{
    if (scene.output_is_image) {
        return true;
    }
    if (scene.lines == Lines::INTO_TILE_FILE) {
        return !holds_part_of_the_tile(after.value_or(""));
    }
    return after == scene.tile_before;
}

// After a run that did not succeed: as it was, or empty.
bool tile_file_spared(const Scene& scene, const std::optional<std::string>& after)
{
    return tile_file_untouched(scene, after) || after == "";
}

// The tool's lines go out at its end, so a run that died before it printed
// anything may have died anywhere up to there: in the dynamic loader or the
// C library's start above all, which end with status 127 and a message on
// standard error, or crash.
bool died_before_printing(const std::optional<std::string>& lines_seen, const Outcome& outcome)
{
    constexpr int COULD_NOT_START = 127;
    return lines_seen.value_or("").empty() && (outcome.status == COULD_NOT_START || outcome.signal != 0);
}

// The good run's, as if a call had failed that it does not make.
const Fault NO_FAULT = {.call = "none", .occurrence = 0, .error = "ENOSYS"};

// The two failures of status 4 that nothing but the status can tell.
bool lost_with_status_alone(const Scene& scene, const Fault& fault, const std::optional<std::string>& lines_seen,
                            const std::optional<std::string>& tile_after)
{
    // The one double fault that cannot be mended: lines lost after the tile
    // was written, and the tile file cannot be emptied either. Status 4 is
    // then the only sign that the tile counts for nothing.
    if (fault.call == "ftruncate" && tile_after == test_tile()) {
        return true;
    }
    // Standard output's close failed after every line was written to it: the
    // lines may not have reached their file, and nothing is left to say so
    // on.
    return fault.call == "close" && lines_seen == scene.success && tile_file_spared(scene, tile_after);
}

// Which promise a run broke, or nothing: a run that was killed, or one that
// ended by itself.
std::string broken_promise(const Scene& scene, const Fault& fault, const Outcome& outcome)
{
    const bool killed = fault.kills();
    if (read_file(scene.image) != scene.image_bytes) {
        return "the image changed";
    }
    const std::optional<std::string> tile_after = contents_if_any(scene.output);
    if (killed) {
        // Else the fault never reached the tool's own call, and proves nothing.
        if (outcome.signal != SIGKILL) {
            return "it was to be killed, but ended by itself";
        }
        return tile_file_spared(scene, tile_after) || tile_after == test_tile()
                   ? ""
                   : "killed, it left the tile file neither as it was, nor empty, nor the tile";
    }
    const std::optional<std::string> lines_seen = printed(scene, outcome);
    if (died_before_printing(lines_seen, outcome)) {
        return tile_file_untouched(scene, tile_after) ? ""
                                                      : "it died before printing anything, yet the tile file changed";
    }
    if (!outcome.err.empty()) {
        return "it wrote to standard error: " + outcome.err;
    }
    if (outcome.signal != 0) {
        return "it was killed by signal " + std::to_string(outcome.signal);
    }
    const std::string status = "status " + std::to_string(outcome.status);
    if (outcome.status == 0) {
        if (lines_seen != scene.success) {
            return status + ", but standard output got: " + lines_seen.value_or("nothing anyone could read");
        }
        return scene.output_is_image || tile_after == test_tile() ? "" : status + ", but the tile file is no tile";
    }
    if (outcome.status == 4 && lost_with_status_alone(scene, fault, lines_seen, tile_after)) {
        return "";
    }
    if (lines_seen && lines_seen->empty() && !tile_file_untouched(scene, tile_after)) {
        return status + ", nothing printed, but the tile file changed";
    }
    if (lines_seen && !lines_seen->empty() && !lines_seen->ends_with(lines::EXITING)) {
        return status + ", but standard output got: " + *lines_seen;
    }
    return tile_file_spared(scene, tile_after) ? "" : status + ", but the tile file changed";
}

std::string ending(const Fault& fault, const Scene& scene, const Outcome& outcome)
{
    if (fault.kills()) {
        return "killed";
    }
    if (died_before_printing(printed(scene, outcome), outcome)) {
        return "died before printing";
    }
    return "status " + std::to_string(outcome.status);
}

class FaultSweep : public ExtractTile, public ::testing::WithParamInterface<Situation> {
protected:
    // One run with one fault, in a directory of its own, whose own files are
    // named to strace where it keeps to the two files.
    [[nodiscard]] SweptRun run_with(std::size_t i, const Fault& fault, bool only_the_files) const
    {
        const fs::path run_dir = dir / std::to_string(i);
        const Scene scene = scene_of(run_dir, GetParam());
        Invocation invocation = scene.invocation;
        invocation.wrapper =
            strace_command({.paths = only_the_files ? the_two_files(scene) : std::vector<std::string>{},
                            .calls = fault.call,
                            .fault = fault.injection()});
        const Outcome outcome = run_tool(invocation);
        SweptRun swept{.broken = broken_promise(scene, fault, outcome), .ending = ending(fault, scene, outcome)};
        fs::remove_all(run_dir);
        return swept;
    }
};

TEST_P(FaultSweep, KeepsEveryPromiseWhicheverCallFails)
{
    if (tool_runs_under_emulator()) {
        GTEST_SKIP() << "under the emulator strace sees the emulator's system calls, not the tool's";
    }
    if (!strace_works()) {
        GTEST_SKIP() << "strace cannot run here, so no fault can be injected";
    }
    const auto started = std::chrono::steady_clock::now();

    const Scene traced = scene_of(dir / "traced", GetParam());
    const fs::path trace = dir / "trace";
    Invocation tracing = traced.invocation;
    tracing.wrapper = strace_command({.trace_to = trace});
    const Outcome good_run = run_tool(tracing);
    ASSERT_EQ(broken_promise(traced, NO_FAULT, good_run), "");
    ASSERT_EQ(good_run.status, GetParam().status) << good_run.out;
    // AddressSanitizer's runtime spins forever when one of its own calls
    // fails (an mmap above all), so under it the sweep keeps to the calls on
    // the image and the tile file, which are all the tool's own.
    const bool only_the_files = read_file(trace).find("libasan.so") != std::string::npos;
    if (only_the_files) {
        // In a scene of its own: the good run has changed the first one.
        const Scene retraced = scene_of(dir / "retraced", GetParam());
        Invocation retracing = retraced.invocation;
        retracing.wrapper = strace_command({.trace_to = trace, .paths = the_two_files(retraced)});
        ASSERT_EQ(run_tool(retracing).status, good_run.status);
    }
    const CallCounts calls = count_calls(read_file(trace));
    ASSERT_FALSE(calls.empty()) << "the trace holds no system call";

    const std::vector<Fault> faults = faults_of(calls);
    const std::vector<SweptRun> runs =
        sweep(faults, [&](std::size_t i, const Fault& fault) { return run_with(i, fault, only_the_files); });
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (!runs[i].broken.empty()) {
            ADD_FAILURE() << faults[i].injection() << ": " << runs[i].broken;
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << GetParam().name << (only_the_files ? ", the calls on the two files" : "") << ": "
              << report(calls, runs, took);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, FaultSweep,
    ::testing::Values(
        Situation{.name = "NewTileFile", .tile = Tile::NEW}, Situation{.name = "EarlierTile", .tile = Tile::EARLIER},
        Situation{.name = "ImageOnStandardInput", .tile = Tile::NEW, .image_on_stdin = true},
        Situation{.name = "TileFileIsTheImage", .tile = Tile::THE_IMAGE, .status = 1},
        Situation{.name = "TileFileLinksToTheImage", .tile = Tile::LINK_TO_IMAGE, .status = 1},
        Situation{.name = "StandardOutputIsATerminal", .tile = Tile::EARLIER, .lines = Lines::TO_TERMINAL},
        Situation{
            .name = "StandardOutputIsTheTileFile", .tile = Tile::NEW, .lines = Lines::INTO_TILE_FILE, .status = 1},
        Situation{.name = "StandardOutputIsTheImage", .tile = Tile::EARLIER, .lines = Lines::INTO_IMAGE, .status = 1},
        Situation{
            .name = "ReaderOfStandardOutputGone", .tile = Tile::EARLIER, .lines = Lines::TO_GONE_READER, .status = 4}),
    CaseName());

} // namespace
