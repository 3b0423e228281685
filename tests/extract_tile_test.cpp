#include "case_name.hpp"
#include "expected_lines.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using lines::EXITING;
using lines::HEADERS_DONT_MATCH;
using lines::HEADERS_MATCH;
using lines::INVALID_TILE;
using lines::WROTE_TILE;

// The checked-in sample image, made by examples/make-sample.sh: from byte 64
// to byte 8319 its tile runs through the 256 byte values in order, again and
// again, whatever the code takes the layout to be.
TEST_F(ExtractTile, ExtractsTheTileOfTheSampleImage)
{
    constexpr std::size_t byte_values = 256;
    std::string expected(format::tile_width, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<char>(i % byte_values);
    }
    const fs::path sample = EXTRACT_TILE_SAMPLE_IMAGE;
    const Outcome outcome = run({.arguments = {sample, tile_file}});
    EXPECT_EQ(outcome.out, lines::success(sample, tile_file, "Sample board, tile rev 3"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), expected);
}

// An image of more than 4 GiB (sparse, so it costs no disk) is an image like
// any other, on 32-bit machines too.
TEST_F(ExtractTile, ReadsAnImageLargerThan4GiB)
{
    write_file(image, test_image("large board"));
    constexpr std::uintmax_t five_gib = 5ULL << 30U;
    fs::resize_file(image, five_gib);
    const Outcome outcome = run({.arguments = {image, tile_file}});
    EXPECT_EQ(outcome.out, lines::success(image, tile_file, "large board"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
}

// How the image's length decides the outcome.
struct LengthCase {
    const char* name;
    std::size_t size;
    int status;
    std::string after_opened; // the lines after the two "Opened" lines
    std::string tile;         // the tile file's content afterwards
};

class ImageLength : public ExtractTile, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ImageLength, DecidesTheOutcome)
{
    const LengthCase& c = GetParam();
    const Outcome outcome = extract(test_image("Factory tile for board rev C", "trailing bytes", c.size));
    EXPECT_EQ(outcome.out, lines::opened_both(image, tile_file) + c.after_opened);
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_TRUE(fs::exists(tile_file));
    EXPECT_EQ(read_file(tile_file), c.tile);
}

const std::string MISMATCH = HEADERS_DONT_MATCH + EXITING;
const std::string SHORT = INVALID_TILE + EXITING;
const std::string WHOLE_DESCRIPTION = lines::description("Factory tile for board rev C");

INSTANTIATE_TEST_SUITE_P(
    Images, ImageLength,
    ::testing::Values(LengthCase{"Empty", 0, 2, MISMATCH, ""},
                      LengthCase{"OneByteShortOfTheHeader", 23, 2, MISMATCH, ""},
                      LengthCase{"HeaderAlone", 24, 3, HEADERS_MATCH + lines::description("") + SHORT, ""},
                      LengthCase{"EndsInsideTheDescription", 40, 3,
                                 HEADERS_MATCH + lines::description("Factory tile for") + SHORT, ""},
                      LengthCase{"OneByteShortOfTheTile", 8319, 3, HEADERS_MATCH + WHOLE_DESCRIPTION + SHORT, ""},
                      LengthCase{"EndsWithTheTile", 8320, 0, HEADERS_MATCH + WHOLE_DESCRIPTION + WROTE_TILE,
                                 test_tile()},
                      LengthCase{"LongerThanTheTile", std::string::npos, 0,
                                 HEADERS_MATCH + WHOLE_DESCRIPTION + WROTE_TILE, test_tile()}),
    CaseName());

struct HeaderCase {
    const char* name;
    std::string header;
};

class WrongHeader : public ExtractTile, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WrongHeader, LeavesAnEmptyTileFile)
{
    const Outcome outcome = extract(GetParam().header + test_image("board").substr(format::header_width));
    EXPECT_EQ(outcome.out, lines::header_mismatch(image, tile_file));
    EXPECT_EQ(outcome.status, 2);
    ASSERT_TRUE(fs::exists(tile_file));
    EXPECT_EQ(fs::file_size(tile_file), 0U);
}

INSTANTIATE_TEST_SUITE_P(Headers, WrongHeader,
                         ::testing::Values(HeaderCase{"LastDigit", "BRANTHEL_FIRMWARE_V00_02"},
                                           HeaderCase{"OneLetterInLowerCase", "BRANTHEL_FIRMWARE_v00_01"},
                                           HeaderCase{"FirstByte", "XRANTHEL_FIRMWARE_V00_01"},
                                           HeaderCase{"ShiftedByOne", " BRANTHEL_FIRMWARE_V00_0"},
                                           HeaderCase{"NulForTheLastByte",
                                                      std::string("BRANTHEL_FIRMWARE_V00_0\0", 24)}),
                         CaseName());

struct DescriptionCase {
    const char* name;
    std::string field;
    std::string shown;
};

class Description : public ExtractTile, public ::testing::WithParamInterface<DescriptionCase> {};

// Off a terminal the description is shown byte for byte, whatever it holds.
TEST_P(Description, IsShownUpToItsFirstNul)
{
    const Outcome outcome = extract(test_image(GetParam().field));
    EXPECT_EQ(outcome.out, lines::success(image, tile_file, GetParam().shown));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Description,
    ::testing::Values(
        // The tile that follows starts with non-NUL bytes, so reading past the field would show.
        DescriptionCase{"FortyBytesWithoutNul", "0123456789abcdefghijklmnopqrstuvwxyzABCD",
                        "0123456789abcdefghijklmnopqrstuvwxyzABCD"},
        DescriptionCase{"NulAsEleventhByte", std::string("0123456789\0more text", 20), "0123456789"},
        DescriptionCase{"NulFirst", std::string("\0hidden", 7), ""},
        DescriptionCase{"FormatDirectives", "100% %s %n %d 'quoted'", "100% %s %n %d 'quoted'"},
        DescriptionCase{"ControlAndHighBytes", "\x1b]0;title\x07\x7f\x9b\xff\\", "\x1b]0;title\x07\x7f\x9b\xff\\"}),
    CaseName());

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

class Usage : public ExtractTile, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, NamesTheProgramAsInvokedAndTouchesNothing)
{
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    const Outcome outcome = run({.arguments = GetParam().arguments, .program_name = "./renamed-tool"});
    fs::current_path(cwd);
    EXPECT_EQ(outcome.out, lines::usage("./renamed-tool"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Usage, ::testing::Values(UsageCase{"None", {}}, UsageCase{"ImageOnly", {"fw.bin"}}),
                         CaseName());

// With one argument the image is not even opened: a FIFO with no writer, as
// the one argument, would hold an open for reading for ever. A run that
// blocks is killed.
TEST_F(ExtractTile, UsageOpensNotEvenAFifoNamedAsTheImage)
{
    const fs::path fifo = dir / "fw.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), S_IRUSR | S_IWUSR), 0);
    const Outcome outcome = run({.arguments = {fifo}, .wrapper = {"timeout", "--signal=KILL", "20"}});
    EXPECT_EQ(outcome.out, lines::usage(tool_under_test()));
    EXPECT_EQ(outcome.status, 0);
}

// Whole runs on a good image, fw.bin with the description "board", or on
// none: what each prints and ends with, and the files it leaves.
struct RunCase {
    const char* name;
    std::vector<std::string> arguments; // in the test's directory, unless absolute
    bool image_exists;
    std::optional<std::string> earlier_tile;                         // tile.bin before the run
    std::string (*out)(const fs::path& image, const fs::path& tile); // of fw.bin and tile.bin
    int status;
    std::optional<std::string> tile = std::nullopt; // tile.bin afterwards; nullopt: there is none
};

class Run : public ExtractTile, public ::testing::WithParamInterface<RunCase> {};

std::set<std::string> files_in(const fs::path& directory)
{
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        files.insert(entry.path().filename());
    }
    return files;
}

TEST_P(Run, PrintsItsLinesAndLeavesItsFiles)
{
    const RunCase& c = GetParam();
    if (c.image_exists) {
        write_file(image, test_image("board"));
    }
    if (c.earlier_tile) {
        write_file(tile_file, *c.earlier_tile);
    }
    std::vector<std::string> arguments;
    std::ranges::transform(c.arguments, std::back_inserter(arguments),
                           [this](const std::string& argument) { return dir / argument; });
    const Outcome outcome = run({.arguments = arguments});
    EXPECT_EQ(outcome.out, c.out(image, tile_file));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(fs::exists(tile_file), c.tile.has_value());
    EXPECT_TRUE(!c.tile || read_file(tile_file) == *c.tile);
    // No other file is made.
    std::set<std::string> expected;
    if (c.image_exists) {
        expected.insert("fw.bin");
    }
    if (c.tile) {
        expected.insert("tile.bin");
    }
    EXPECT_EQ(files_in(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Run,
    ::testing::Values(
        RunCase{.name = "ValidImage",
                .arguments = {"fw.bin", "tile.bin"},
                .image_exists = true,
                .out = lines::board::success,
                .status = 0,
                .tile = test_tile()},
        RunCase{.name = "LongerTileFileReplaced",
                .arguments = {"fw.bin", "tile.bin"},
                .image_exists = true,
                .earlier_tile = std::string(3 * format::tile_width, 'x'),
                .out = lines::board::success,
                .status = 0,
                .tile = test_tile()},
        RunCase{.name = "ArgumentsAfterTheSecondIgnored",
                .arguments = {"fw.bin", "tile.bin", "third", "--fourth"},
                .image_exists = true,
                .out = lines::board::success,
                .status = 0,
                .tile = test_tile()},
        RunCase{.name = "MissingImage",
                .arguments = {"fw.bin", "tile.bin"},
                .image_exists = false,
                .out = [](const fs::path& image, const fs::path&) { return lines::cannot_open(image) + EXITING; },
                .status = 1},
        RunCase{.name = "TileFileInAMissingDirectory",
                .arguments = {"fw.bin", "missing/tile.bin"},
                .image_exists = true,
                .out =
                    [](const fs::path& image, const fs::path& tile) {
                        return lines::board::cannot_open_tile(image, tile.parent_path() / "missing" / "tile.bin");
                    },
                .status = 1},
        RunCase{.name = "FullDevice",
                .arguments = {"fw.bin", "/dev/full"},
                .image_exists = true,
                .out = [](const fs::path& image,
                          const fs::path&) { return lines::board::failed_write(image, "/dev/full"); },
                .status = 4}),
    CaseName());

// The image is read exactly to the end of the tile, so what follows it in a
// pipe is left for whoever reads next.
TEST_F(ExtractTile, ReadsTheImageFromAPipe)
{
    const Outcome outcome =
        run({.arguments = {"/dev/stdin", tile_file}, .input = FromPipe{test_image("piped board", "trailing bytes")}});
    EXPECT_EQ(outcome.out, lines::success("/dev/stdin", tile_file, "piped board"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
    EXPECT_EQ(outcome.stdin_unread, "trailing bytes");
}

} // namespace
