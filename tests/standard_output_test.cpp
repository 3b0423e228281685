#include "case_name.hpp"
#include "expected_lines.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a file holds after lines were written to it through a redirection.
std::string after_redirection(int flags, const std::string& before, const std::string& written)
{
    if ((flags & O_TRUNC) != 0) {
        return written;
    }
    if ((flags & O_APPEND) != 0) {
        return before + written;
    }
    return written + before.substr(std::min(before.size(), written.size()));
}

// Standard output and the tile file are one file, however it is named: the
// run refuses before it changes anything, so the file holds what the
// redirection made of it and the refusal's lines, never a tile.
struct SharedCase {
    const char* name;
    const char* tile_named;  // the tile file's path, in the test's directory unless absolute
    const char* output_file; // standard output's file in the directory, or nullptr for a pipe
    int flags;               // as the shell opens standard output's file
};

class TileFileIsStandardOutput : public ExtractTile, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(TileFileIsStandardOutput, IsRefusedBeforeAnythingChanges)
{
    const SharedCase& c = GetParam();
    write_file(image, test_image("board"));
    write_file(tile_file, EARLIER_TILE);
    fs::create_hard_link(tile_file, dir / "hard-link");
    fs::create_symlink(tile_file.filename(), dir / "symlink");
    const fs::path named = dir / c.tile_named;
    const StandardOutput output =
        c.output_file == nullptr ? StandardOutput(ToPipe{}) : ToFile{.path = dir / c.output_file, .flags = c.flags};
    const Outcome outcome = run({.arguments = {image, named}, .output = output});
    const std::string refusal = lines::refused(image, lines::is_standard_output(named));
    EXPECT_EQ(outcome.status, 1);
    if (c.output_file == nullptr) {
        EXPECT_EQ(outcome.out, refusal);
    } else {
        EXPECT_EQ(read_file(tile_file), after_redirection(c.flags, EARLIER_TILE, refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, TileFileIsStandardOutput,
                         ::testing::Values(SharedCase{"Truncated", "tile.bin", "tile.bin", TRUNCATE},
                                           SharedCase{"Appended", "tile.bin", "tile.bin", APPEND},
                                           SharedCase{"ReadAndWritten", "tile.bin", "tile.bin", READ_WRITE},
                                           SharedCase{"ThroughAHardLink", "tile.bin", "hard-link", TRUNCATE},
                                           SharedCase{"NamedByASymlink", "symlink", "tile.bin", APPEND},
                                           SharedCase{"NamedDevStdout", "/dev/stdout", "tile.bin", TRUNCATE},
                                           SharedCase{"NamedProcSelfFd1", "/proc/self/fd/1", "tile.bin", APPEND},
                                           SharedCase{"TheSamePipe", "/dev/stdout", nullptr, 0}),
                         CaseName());

// A terminal keeps nothing that the lines could overwrite: as both, it
// shows the lines with the tile between them.
TEST_F(ExtractTile, ATerminalAsBothShowsTheTileAmongTheLines)
{
    write_file(image, test_image("board"));
    const Outcome outcome = run({.arguments = {image, "/dev/stdout"}, .output = ToTerminal{}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, lines::opened_both(image, "/dev/stdout") + lines::HEADERS_MATCH +
                               lines::description("board") + test_tile() + lines::WROTE_TILE);
}

// The tile can go down a pipe of its own, the lines elsewhere, as the README
// shows: extract-tile fw.bin /dev/fd/3 3>&1 >/dev/null | consumer.
TEST_F(ExtractTile, SendsTheTileDownAPipeWithoutTheLines)
{
    write_file(image, test_image("board"));
    const Outcome outcome =
        run({.arguments = {image, "/dev/fd/3"}, .wrapper = {"sh", "-c", R"(exec "$0" "$@" 3>&1 >/dev/null)"}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, test_tile());
}

// Standard output is the image, however it is named: every line would land
// in it, so the run prints nothing, opens no tile file and changes nothing;
// with one argument, which names the image, it prints no usage line either.
struct ImageCase {
    const char* name;
    const char* output_file; // standard output's file in the directory
    int flags;
    const char* tile_named = "tile.bin"; // or nullptr, for a run with one argument
    bool image_on_stdin = false;
    bool image_unreadable = false; // by the user the tool runs as: it cannot even be opened
};

class StandardOutputIsTheImage : public ExtractTile, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(StandardOutputIsTheImage, GetsNoLineAtAll)
{
    const ImageCase& c = GetParam();
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    fs::create_hard_link(image, dir / "hard-link");
    if (c.image_unreadable) {
        fs::permissions(image, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    }
    std::vector<std::string> arguments = {c.image_on_stdin ? fs::path("/dev/stdin") : image};
    if (c.tile_named != nullptr) {
        arguments.emplace_back(dir / c.tile_named);
    }
    const Outcome outcome = run({.arguments = arguments,
                                 .input = c.image_on_stdin ? StandardInput(FromFile{image}) : Inherited{},
                                 .output = ToFile{.path = dir / c.output_file, .flags = c.flags},
                                 .as_ordinary_user = c.image_unreadable});
    EXPECT_EQ(outcome.status, 1);
    fs::permissions(image, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_FALSE(fs::exists(tile_file));
}

INSTANTIATE_TEST_SUITE_P(
    Names, StandardOutputIsTheImage,
    ::testing::Values(
        ImageCase{.name = "Appended", .output_file = "fw.bin", .flags = APPEND},
        ImageCase{.name = "ReadAndWritten", .output_file = "fw.bin", .flags = READ_WRITE},
        ImageCase{.name = "ThroughAHardLink", .output_file = "hard-link", .flags = APPEND},
        ImageCase{.name = "AndTheTileFileToo", .output_file = "fw.bin", .flags = READ_WRITE, .tile_named = "fw.bin"},
        ImageCase{.name = "ImageOnStandardInput", .output_file = "fw.bin", .flags = APPEND, .image_on_stdin = true},
        ImageCase{.name = "ImageCannotBeOpened", .output_file = "fw.bin", .flags = APPEND, .image_unreadable = true},
        ImageCase{.name = "OneArgument", .output_file = "fw.bin", .flags = READ_WRITE, .tile_named = nullptr}),
    CaseName());

// Scripts read the lines, so a run whose lines cannot get out is no
// success: a status of 0 would claim lines that nobody got. A full disk and a
// pipe whose reader has gone alike (which must not kill the tool): a run
// that would have succeeded ends with 4 and leaves no tile, one that failed
// keeps its status.
struct LostLinesCase {
    const char* name;
    StandardOutput output;
    bool with_paths = true; // else only the usage line
    std::string image;
    int status;
};

class LinesThatCannotGetOut : public ExtractTile, public ::testing::WithParamInterface<LostLinesCase> {};

TEST_P(LinesThatCannotGetOut, FailTheRunAndLeaveNoTile)
{
    const LostLinesCase& c = GetParam();
    write_file(image, c.image);
    write_file(tile_file, EARLIER_TILE);
    const Outcome outcome =
        run({.arguments = c.with_paths ? std::vector<std::string>{image, tile_file} : std::vector<std::string>{},
             .output = c.output});
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(read_file(tile_file), c.with_paths ? "" : EARLIER_TILE);
}

const StandardOutput FULL = ToFile{.path = "/dev/full"};
const StandardOutput GONE = ToGoneReader{};

INSTANTIATE_TEST_SUITE_P(
    Runs, LinesThatCannotGetOut,
    ::testing::Values(
        LostLinesCase{.name = "FullWouldHaveSucceeded", .output = FULL, .image = test_image("board"), .status = 4},
        LostLinesCase{.name = "FullFailedAlready", .output = FULL, .image = "not a firmware image", .status = 2},
        LostLinesCase{.name = "FullUsageLine", .output = FULL, .with_paths = false, .status = 4},
        LostLinesCase{.name = "GoneWouldHaveSucceeded", .output = GONE, .image = test_image("board"), .status = 4},
        LostLinesCase{.name = "GoneUsageLine", .output = GONE, .with_paths = false, .status = 4},
        LostLinesCase{.name = "GoneWrongHeader", .output = GONE, .image = "not a firmware image", .status = 2},
        LostLinesCase{.name = "GoneShortImage", .output = GONE, .image = test_image("board", "", 100), .status = 3}),
    CaseName());

// The tile file is a FIFO whose reader leaves while the tile is on its way:
// the reader takes the FIFO at a page, waits for the first bytes, and goes,
// so that the write cannot finish.
TEST_F(ExtractTile, FifoTileFileWhoseReaderLeftIsAFailedWrite)
{
    write_file(image, test_image("board"));
    const fs::path fifo = dir / "tile.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), S_IRUSR | S_IWUSR), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    constexpr int one_page = 4096;
    ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, one_page), one_page);
    std::thread leaves([reader] {
        pollfd first_bytes{.fd = reader, .events = POLLIN, .revents = 0};
        poll(&first_bytes, 1, -1);
        close(reader);
    });
    const Outcome outcome = run({.arguments = {image, fifo}});
    leaves.join();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.out, lines::failed_write(image, fifo, "board"));
    EXPECT_EQ(outcome.status, 4);
}

} // namespace
