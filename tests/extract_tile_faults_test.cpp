#include "case_name.hpp"
#include "expected_lines.hpp"
#include "hidden_directory.hpp"
#include "strace.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"
#include "write_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Started without standard input or output, the tool must not hand their
// numbers to the image or the tile file: the log flushed to standard output
// would land in the tile file, at the end of the run, or before the tile
// where long paths fill the output buffer first.
struct ClosedCase {
    const char* name;
    std::vector<int> closed;
    bool valid_image;
    bool long_paths = false; // the two "Opened" lines alone overflow an 8192-byte buffer
};

class ClosedDescriptors : public ExtractTile, public ::testing::WithParamInterface<ClosedCase> {};

// A path of about `length` characters, under directories made for it.
fs::path deep_path(const fs::path& top, std::size_t length, const std::string& file)
{
    constexpr std::size_t directory_name_length = 200;
    fs::path path = top;
    while (path.string().size() + directory_name_length + file.size() + 2 < length) {
        path /= std::string(directory_name_length, 'd');
    }
    fs::create_directories(path);
    return path / (std::string(length - path.string().size() - 1 - file.size(), 'f') + file);
}

TEST_P(ClosedDescriptors, KeepTheLogOutOfBothFiles)
{
    if (GetParam().long_paths) {
        constexpr std::size_t near_path_max = 4090;
        image = deep_path(dir / "image", near_path_max, ".fw");
        tile_file = deep_path(dir / "tile", near_path_max, ".bin");
    }
    const std::string bytes = GetParam().valid_image ? test_image("board") : "not a firmware image";
    write_file(image, bytes);
    const Outcome outcome = run({.arguments = {image, tile_file}, .closed_descriptors = GetParam().closed});
    EXPECT_EQ(outcome.status, GetParam().valid_image ? 0 : 2);
    EXPECT_EQ(read_file(tile_file), GetParam().valid_image ? test_tile() : "");
    EXPECT_EQ(read_file(image), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedDescriptors,
    ::testing::Values(ClosedCase{.name = "InputAndOutput", .closed = {0, 1}, .valid_image = true},
                      ClosedCase{
                          .name = "InputAndOutputLongPaths", .closed = {0, 1}, .valid_image = true, .long_paths = true},
                      ClosedCase{.name = "InputAndOutputWrongHeader", .closed = {0, 1}, .valid_image = false},
                      ClosedCase{.name = "AllThree", .closed = {0, 1, 2}, .valid_image = true},
                      ClosedCase{.name = "AllThreeWrongHeader", .closed = {0, 1, 2}, .valid_image = false}),
    CaseName());

// Without /dev/null, a closed standard descriptor cannot be reserved, so the
// tool refuses to open anything. Where standard output is the image, even
// looked up by a name that lands on the free descriptor 0, it says nothing.
struct NoDevNullCase {
    const char* name;
    bool lines_into_image; // standard output is the image, as >> makes it
};

class ClosedInputWithoutDevNull : public ExtractTile, public ::testing::WithParamInterface<NoDevNullCase> {};

TEST_P(ClosedInputWithoutDevNull, OpensNothing)
{
    const std::optional<std::vector<std::string>> wrapper = wrapper_hiding("/dev");
    if (!wrapper) {
        GTEST_SKIP() << cannot_hide("/dev");
    }
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const bool into_image = GetParam().lines_into_image;
    WriteWatch watch(image);
    const Outcome outcome =
        run({.arguments = {image, tile_file},
             .output = into_image ? StandardOutput(ToFile{.path = image, .flags = APPEND}) : ToPipe{},
             .closed_descriptors = {0},
             .wrapper = *wrapper});
    EXPECT_EQ(into_image ? read_file(image) : outcome.out,
              into_image ? bytes : lines::cannot_open("/dev/null") + lines::EXITING);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(tile_file));
    if (!into_image) {
        EXPECT_FALSE(watch.saw_an_open());
    }
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, ClosedInputWithoutDevNull,
                         ::testing::Values(NoDevNullCase{.name = "APipe", .lines_into_image = false},
                                           NoDevNullCase{.name = "TheImage", .lines_into_image = true}),
                         CaseName());

// Where SIGPIPE or SIGXFSZ cannot be ignored (a sandbox that forbids it),
// the run says which and opens nothing, not even the image. The call that
// fails is the one that sets that signal, found in a traced run.
struct SignalCase {
    const char* name;
    const char* signal;
};

class SignalThatCannotBeIgnored : public ExtractTile, public ::testing::WithParamInterface<SignalCase> {
protected:
    void SetUp() override
    {
        ExtractTile::SetUp();
        if (!strace_works()) {
            GTEST_SKIP() << "strace cannot run here, so no fault can be injected";
        }
        if (tool_runs_under_emulator()) {
            GTEST_SKIP() << "the emulator keeps the tool's signal actions itself: no call of the system sets them";
        }
    }

    // Which of a good run's rt_sigaction calls, counted from 1, sets the
    // case's signal; 0 if none does.
    [[nodiscard]] std::size_t occurrence_setting_the_signal() const
    {
        const fs::path trace = dir / "trace";
        EXPECT_EQ(run({.arguments = {image, dir / "traced.bin"},
                       .environment = TRACEABLE,
                       .wrapper = strace_command({.trace_to = trace, .calls = "rt_sigaction"})})
                      .status,
                  0);
        std::istringstream lines_of(read_file(trace));
        std::size_t occurrence = 0;
        for (std::string line; std::getline(lines_of, line);) {
            if (line.starts_with("rt_sigaction(")) {
                ++occurrence;
                if (line.starts_with("rt_sigaction(" + std::string(GetParam().signal) + ",")) {
                    return occurrence;
                }
            }
        }
        return 0;
    }
};

TEST_P(SignalThatCannotBeIgnored, IsNamedAndNothingIsOpened)
{
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const std::size_t occurrence = occurrence_setting_the_signal();
    ASSERT_NE(occurrence, 0U);
    WriteWatch watch(image);
    const Outcome outcome =
        run({.arguments = {image, tile_file},
             .environment = TRACEABLE,
             .wrapper = strace_command(
                 {.calls = "rt_sigaction", .fault = "rt_sigaction:error=EINVAL:when=" + std::to_string(occurrence)})});
    EXPECT_EQ(outcome.out, lines::cannot_ignore(GetParam().signal) + lines::EXITING);
    EXPECT_FALSE(watch.saw_an_open());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(tile_file));
    EXPECT_EQ(read_file(image), bytes);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalThatCannotBeIgnored,
                         ::testing::Values(SignalCase{.name = "Pipe", .signal = "SIGPIPE"},
                                           SignalCase{.name = "FileSizeLimit", .signal = "SIGXFSZ"}),
                         CaseName());

// A file size limit below the tile's size makes the write to a regular file
// fail part way, as a full disk or a quota would. The limit must not kill the
// tool, and the partial tile must go, even from a file that its mode makes
// read-only by name.
struct LimitCase {
    const char* name;
    mode_t umask;
    bool as_ordinary_user;
};

class FileSizeLimit : public ExtractTile, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimit, FailsTheWriteAndLeavesAnEmptyTileFile)
{
    write_file(image, test_image("board"));
    constexpr rlim_t half_a_tile = 4096;
    const Outcome outcome = run({.arguments = {image, tile_file},
                                 .file_size_limit = half_a_tile,
                                 .umask = GetParam().umask,
                                 .as_ordinary_user = GetParam().as_ordinary_user});
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.out, lines::failed_write(image, tile_file, "board"));
    EXPECT_EQ(outcome.status, 4);
    ASSERT_TRUE(fs::exists(tile_file));
    EXPECT_EQ(fs::file_size(tile_file), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileSizeLimit,
    ::testing::Values(LimitCase{.name = "Writable", .umask = S_IWGRP | S_IWOTH, .as_ordinary_user = false},
                      LimitCase{
                          .name = "CreatedReadOnly", .umask = S_IWUSR | S_IWGRP | S_IWOTH, .as_ordinary_user = true}),
    CaseName());

// When the disk fails again as the partial tile is emptied, the bytes that
// landed stay; the status still tells that they are no tile. The tile file
// here takes writes but can never shrink: a memfd sealed against it.
TEST_F(ExtractTile, FailedWriteThatCannotBeEmptiedKeepsThePartialTile)
{
    write_file(image, test_image("board"));
    const int grows_only = memfd_create("tile", MFD_ALLOW_SEALING);
    ASSERT_GE(grows_only, 0);
    ASSERT_EQ(fcntl(grows_only, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    tile_file = "/proc/self/fd/" + std::to_string(grows_only); // the child inherits it
    constexpr rlim_t half_a_tile = 4096;
    const Outcome outcome = run({.arguments = {image, tile_file}, .file_size_limit = half_a_tile});
    EXPECT_EQ(outcome.out, lines::failed_write(image, tile_file, "board"));
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(read_file(tile_file), test_tile().substr(0, half_a_tile));
    close(grows_only);
}

// While the tool runs, another thread keeps turning the tile file's path
// into a symlink to the image, into nothing, and into a file of its own.
// Whenever the tool opens it, the file it got must be the one it compares
// and empties, so the image survives every run with nothing written to it.
class PathSwapper {
public:
    PathSwapper(const fs::path& tile_file, const fs::path& image_file)
        : link((tile_file.parent_path() / "link").string()), file((tile_file.parent_path() / "file").string()),
          target(tile_file.string()), image(image_file.string()), swapper([this] { swap_until_stopped(); })
    {
    }
    PathSwapper(const PathSwapper&) = delete;
    PathSwapper& operator=(const PathSwapper&) = delete;
    PathSwapper(PathSwapper&&) = delete;
    PathSwapper& operator=(PathSwapper&&) = delete;
    ~PathSwapper()
    {
        stop = true;
        swapper.join();
    }

private:
    void swap_until_stopped()
    {
        while (!stop) {
            // Each step may fail where the one before did; the next round
            // starts over.
            symlink(image.c_str(), link.c_str());
            static_cast<void>(rename(link.c_str(), target.c_str()));
            unlink(target.c_str());
            close(open(file.c_str(), O_WRONLY | O_CREAT, S_IRUSR | S_IWUSR));
            static_cast<void>(rename(file.c_str(), target.c_str()));
        }
    }

    const std::string link;
    const std::string file;
    const std::string target;
    const std::string image;
    std::atomic<bool> stop{false};
    std::thread swapper;
};

TEST_F(ExtractTile, PathSwappedDuringTheRunNeverReachesTheImage)
{
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    WriteWatch watch(image);
    constexpr int runs = 300;
    int refused = 0;
    {
        const PathSwapper swapper(tile_file, image);
        for (int i = 0; i < runs; ++i) {
            const Outcome outcome = run({.arguments = {image, tile_file}});
            EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.out;
            refused += outcome.status == 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_FALSE(watch.saw_a_change());
    // Both kinds of file were met, or the race was not run at all.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, runs);
}

// Faults of the system, injected by strace into the tool's own calls on one
// file: a read error, a file that cannot be looked at or emptied, no
// descriptor to spare, a write or a close that fails, a write that makes no
// progress. Standard output goes to a file of its own, log, so that its
// calls can fail too. A run that spins instead of failing is killed.
enum class FaultyFile { IMAGE, TILE_FILE, STANDARD_OUTPUT };

struct InjectionCase {
    const char* name;
    const char* fault; // strace's -e inject= value, for the calls on the faulty file
    FaultyFile faulty;
    bool output_is_image = false;  // the tile file named is the image itself
    bool image_unreadable = false; // by the user the tool runs as: it cannot even be opened
    int status;
    std::string (*out)(const fs::path& image, const fs::path& tile); // what log holds afterwards
    bool tile_file_emptied;                                          // else it keeps what it held before the run
};

class InjectedFault : public ExtractTile, public ::testing::WithParamInterface<InjectionCase> {};

TEST_P(InjectedFault, IsReportedAndSparesBothFiles)
{
    if (!strace_works()) {
        GTEST_SKIP() << "strace cannot run here, so no fault can be injected";
    }
    const InjectionCase& c = GetParam();
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    if (c.image_unreadable) {
        fs::permissions(image, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    }
    const fs::path output = c.output_is_image ? image : tile_file;
    if (!c.output_is_image) {
        write_file(tile_file, EARLIER_TILE);
    }
    const fs::path log = dir / "log";
    const std::map<FaultyFile, fs::path> path_of = {
        {FaultyFile::IMAGE, image}, {FaultyFile::TILE_FILE, output}, {FaultyFile::STANDARD_OUTPUT, log}};
    std::vector<std::string> wrapper = {"timeout", "--signal=KILL", "60"};
    const std::vector<std::string> traced = strace_command({.paths = {path_of.at(c.faulty)}, .fault = c.fault});
    wrapper.insert(wrapper.end(), traced.begin(), traced.end());
    const Outcome outcome = run({.arguments = {image, output},
                                 .output = ToFile{.path = log, .flags = TRUNCATE},
                                 .environment = TRACEABLE,
                                 .as_ordinary_user = c.image_unreadable,
                                 .wrapper = wrapper});
    EXPECT_EQ(read_file(log), c.out(image, output));
    EXPECT_EQ(outcome.status, c.status);
    fs::permissions(image, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read_file(image), bytes);
    if (!c.output_is_image) {
        EXPECT_EQ(read_file(tile_file), c.tile_file_emptied ? "" : EARLIER_TILE);
    }
}

using lines::board::cannot_open_tile;
using lines::board::failed_write;
using lines::board::nothing;
using lines::board::success;

INSTANTIATE_TEST_SUITE_P(Faults, InjectedFault,
                         ::testing::Values(
                             // The image's fields are read in the order they lie in it.
                             InjectionCase{.name = "ReadErrorInTheHeader",
                                           .fault = "read:error=EIO:when=1",
                                           .faulty = FaultyFile::IMAGE,
                                           .status = 2,
                                           .out = lines::header_mismatch,
                                           .tile_file_emptied = true},
                             InjectionCase{
                                 .name = "ReadErrorInTheDescription",
                                 .fault = "read:error=EIO:when=2",
                                 .faulty = FaultyFile::IMAGE,
                                 .status = 3,
                                 .out = [](const fs::path& image,
                                           const fs::path& tile) { return lines::short_tile(image, tile, ""); },
                                 .tile_file_emptied = true},
                             InjectionCase{.name = "ReadErrorInTheTile",
                                           .fault = "read:error=EIO:when=3",
                                           .faulty = FaultyFile::IMAGE,
                                           .status = 3,
                                           .out = lines::board::short_tile,
                                           .tile_file_emptied = true},
                             // Any line could land in an image that cannot be compared with
                             // standard output, so none is printed: whether it was opened, or
                             // could only be looked up by name, or is named as the tile file too.
                             InjectionCase{.name = "ImageCannotBeLookedAt",
                                           .fault = "%%stat:error=EIO",
                                           .faulty = FaultyFile::IMAGE,
                                           .status = 1,
                                           .out = nothing,
                                           .tile_file_emptied = false},
                             InjectionCase{.name = "ImageThatCannotBeOpenedCannotBeLookedAt",
                                           .fault = "%%stat:error=EIO",
                                           .faulty = FaultyFile::IMAGE,
                                           .image_unreadable = true,
                                           .status = 1,
                                           .out = nothing,
                                           .tile_file_emptied = false},
                             InjectionCase{.name = "ImageNamedAsTheTileFileCannotBeLookedAt",
                                           .fault = "%%stat:error=EIO",
                                           .faulty = FaultyFile::IMAGE,
                                           .output_is_image = true,
                                           .status = 1,
                                           .out = nothing,
                                           .tile_file_emptied = false},
                             InjectionCase{.name = "TileFileCannotBeLookedAt",
                                           .fault = "%%stat:error=EIO",
                                           .faulty = FaultyFile::TILE_FILE,
                                           .status = 1,
                                           .out = cannot_open_tile,
                                           .tile_file_emptied = false},
                             InjectionCase{.name = "TileFileCannotBeEmptied",
                                           .fault = "ftruncate:error=EIO",
                                           .faulty = FaultyFile::TILE_FILE,
                                           .status = 1,
                                           .out = cannot_open_tile,
                                           .tile_file_emptied = false},
                             InjectionCase{.name = "NoDescriptorToSpare",
                                           .fault = "dup:error=EMFILE",
                                           .faulty = FaultyFile::TILE_FILE,
                                           .status = 1,
                                           .out = cannot_open_tile,
                                           .tile_file_emptied = false},
                             InjectionCase{.name = "DiskFull",
                                           .fault = "write:error=ENOSPC",
                                           .faulty = FaultyFile::TILE_FILE,
                                           .status = 4,
                                           .out = failed_write,
                                           .tile_file_emptied = true},
                             // As a device at its end answers, /dev/vcs1 among them.
                             InjectionCase{.name = "TileWriteMakesNoProgress",
                                           .fault = "write:retval=0",
                                           .faulty = FaultyFile::TILE_FILE,
                                           .status = 4,
                                           .out = failed_write,
                                           .tile_file_emptied = true},
                             InjectionCase{.name = "TileFileCloseFails",
                                           .fault = "close:error=EIO",
                                           .faulty = FaultyFile::TILE_FILE,
                                           .status = 4,
                                           .out = failed_write,
                                           .tile_file_emptied = true},
                             // The lines are lost, and with them the run: its tile goes too.
                             InjectionCase{.name = "LinesWriteMakesNoProgress",
                                           .fault = "write:retval=0",
                                           .faulty = FaultyFile::STANDARD_OUTPUT,
                                           .status = 4,
                                           .out = nothing,
                                           .tile_file_emptied = true},
                             // As a network file system can report a lost write only there.
                             InjectionCase{.name = "StandardOutputCloseFails",
                                           .fault = "close:error=EIO",
                                           .faulty = FaultyFile::STANDARD_OUTPUT,
                                           .status = 4,
                                           .out = success,
                                           .tile_file_emptied = true}),
                         CaseName());

} // namespace
