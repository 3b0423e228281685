#include "case_name.hpp"
#include "firmware_image.hpp"
#include "run_tool.hpp"
#include "test_image.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string lines(std::initializer_list<std::string> each)
{
    std::string text;
    for (const std::string& line : each) {
        text += line + "\n";
    }
    return text;
}

std::string opened(const fs::path& path)
{
    return "Opened " + path.string() + " ";
}

const std::string HEADER_LINES = lines({"HEADERS match", "HEADER='BRANTHEL_FIRMWARE_V00_01'"});

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test runs in a directory of its own that holds the image and the tile file.
class ExtractTile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "extract-tile-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        image = dir / "fw.bin";
        tile_file = dir / "tile.bin";
    }

    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool on `bytes` as the image.
    Outcome extract(const std::string& bytes)
    {
        write_file(image, bytes);
        return run({.arguments = {image, tile_file}});
    }

    // Whatever the outcome, nothing may appear on standard error.
    static Outcome run(const Invocation& invocation)
    {
        Outcome outcome = run_tool(invocation);
        EXPECT_EQ(outcome.err, "");
        return outcome;
    }

    [[nodiscard]] std::string success_lines(const std::string& description) const
    {
        return lines({opened(image), opened(tile_file)}) + HEADER_LINES +
               lines({"FirmwareDescription='" + description + "'", "tile: wrote 8256 bytes."});
    }

    fs::path dir;
    fs::path image;
    fs::path tile_file;
};

TEST_F(ExtractTile, WritesExactlyTheTileOfAValidImage)
{
    const Outcome outcome = extract(test_image("Board A rev 2"));
    EXPECT_EQ(outcome.out, success_lines("Board A rev 2"));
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
    EXPECT_EQ(outcome.out, lines({opened(image), opened(tile_file)}) + c.after_opened);
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_TRUE(fs::exists(tile_file));
    EXPECT_EQ(read_file(tile_file), c.tile);
}

const std::string MISMATCH = lines({"HEADERS don't match! ", "Exiting! "});
const std::string SHORT_TILE = lines({"Invalid tile", "Exiting! "});
const std::string FULL_DESCRIPTION = lines({"FirmwareDescription='Factory tile for board rev C'"});

INSTANTIATE_TEST_SUITE_P(
    Images, ImageLength,
    ::testing::Values(
        LengthCase{"Empty", 0, 2, MISMATCH, ""},
        LengthCase{"OneByteShortOfTheHeader", HEADER_SIZE - 1, 2, MISMATCH, ""},
        LengthCase{"HeaderAlone", HEADER_SIZE, 3, HEADER_LINES + lines({"FirmwareDescription=''"}) + SHORT_TILE, ""},
        LengthCase{"EndsInsideTheDescription", HEADER_SIZE + 16, 3,
                   HEADER_LINES + lines({"FirmwareDescription='Factory tile for'"}) + SHORT_TILE, ""},
        LengthCase{"OneByteShortOfTheTile", TILE_END - 1, 3, HEADER_LINES + FULL_DESCRIPTION + SHORT_TILE, ""},
        LengthCase{"EndsWithTheTile", TILE_END, 0, HEADER_LINES + FULL_DESCRIPTION + lines({"tile: wrote 8256 bytes."}),
                   test_tile()},
        LengthCase{"LongerThanTheTile", std::string::npos, 0,
                   HEADER_LINES + FULL_DESCRIPTION + lines({"tile: wrote 8256 bytes."}), test_tile()}),
    CaseName());

struct HeaderCase {
    const char* name;
    std::string header;
};

class WrongHeader : public ExtractTile, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WrongHeader, LeavesAnEmptyTileFile)
{
    const Outcome outcome = extract(GetParam().header + test_image("board").substr(HEADER_SIZE));
    EXPECT_EQ(outcome.out, lines({opened(image), opened(tile_file)}) + MISMATCH);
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
    EXPECT_EQ(outcome.out, success_lines(GetParam().shown));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Description,
    ::testing::Values(
        // The tile that follows starts with non-NUL bytes, so reading past the field would show.
        DescriptionCase{"FortyBytesWithoutNul", std::string(DESCRIPTION_SIZE, 'D'), std::string(DESCRIPTION_SIZE, 'D')},
        DescriptionCase{"NulAsEleventhByte", std::string("0123456789\0more text", 20), "0123456789"},
        DescriptionCase{"NulFirst", std::string("\0hidden", 7), ""},
        DescriptionCase{"FormatDirectives", "100% %s %n %d 'quoted'", "100% %s %n %d 'quoted'"},
        DescriptionCase{"ControlAndHighBytes", "\x1b]0;title\x07\x7f\x9b\xff\\", "\x1b]0;title\x07\x7f\x9b\xff\\"}),
    CaseName());

TEST_F(ExtractTile, EscapesTheDescriptionOnATerminal)
{
    write_file(image, test_image("\x1b]0;owned\x07 a\\b\x7f\x80\x9f\xa0\xff\x01"));
    const Outcome outcome = run({.arguments = {image, tile_file}, .stdout_is_terminal = true});
    EXPECT_EQ(outcome.out, lines({opened(image), opened(tile_file)}) + HEADER_LINES +
                               lines({"FirmwareDescription='\\x1B]0;owned\\x07 a\\\\b\\x7F\\x80\\x9F\xa0\xff\\x01'",
                                      "tile: wrote 8256 bytes."}));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
}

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
    EXPECT_EQ(outcome.out, "usage: ./renamed-tool firmware_file  output_file\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Usage, ::testing::Values(UsageCase{"None", {}}, UsageCase{"ImageOnly", {"fw.bin"}}),
                         CaseName());

TEST_F(ExtractTile, IgnoresArgumentsAfterTheSecond)
{
    write_file(image, test_image("board"));
    const Outcome outcome = run({.arguments = {image, tile_file, dir / "third", "--fourth"}});
    EXPECT_EQ(outcome.out, success_lines("board"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(fs::exists(dir / "third"));
}

TEST_F(ExtractTile, MissingImageCreatesNoTileFile)
{
    const Outcome outcome = run({.arguments = {image, tile_file}});
    EXPECT_EQ(outcome.out, lines({"Couldn't open " + image.string() + " ", "Exiting! "}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(tile_file));
}

TEST_F(ExtractTile, TileFileInAMissingDirectory)
{
    write_file(image, test_image("board"));
    const fs::path unreachable = dir / "no-such-directory" / "tile.bin";
    const Outcome outcome = run({.arguments = {image, unreachable}});
    EXPECT_EQ(outcome.out, lines({opened(image), "Couldn't open " + unreachable.string() + " ", "Exiting! "}));
    EXPECT_EQ(outcome.status, 1);
}

// Every way of naming the image as the tile file is refused before the tile
// file is opened, so the image keeps every byte.
struct SameFileCase {
    const char* name;
    fs::path (*name_image_again)(const fs::path& image); // makes and returns the output path
    bool image_on_stdin;                                 // the image is read as /dev/stdin, redirected from the file
};

class SameFile : public ExtractTile, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndTheImageSurvives)
{
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const fs::path output = GetParam().name_image_again(image);
    const fs::path firmware = GetParam().image_on_stdin ? fs::path("/dev/stdin") : image;
    const Outcome outcome =
        run({.arguments = {firmware, output}, .stdin_file = GetParam().image_on_stdin ? image.string() : ""});
    EXPECT_EQ(outcome.out, lines({opened(firmware), "Couldn't open " + output.string() + ": it is the firmware file ",
                                  "Exiting! "}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(image), bytes);
}

fs::path same_path(const fs::path& image)
{
    return image;
}

fs::path other_spelling(const fs::path& image)
{
    return image.parent_path() / "." / image.filename();
}

fs::path hard_link(const fs::path& image)
{
    fs::path link = image.parent_path() / "hard-link";
    fs::create_hard_link(image, link);
    return link;
}

fs::path symlink(const fs::path& image)
{
    fs::path link = image.parent_path() / "symlink";
    fs::create_symlink(image.filename(), link);
    return link;
}

INSTANTIATE_TEST_SUITE_P(Names, SameFile,
                         ::testing::Values(SameFileCase{"SamePath", same_path, false},
                                           SameFileCase{"OtherSpelling", other_spelling, false},
                                           SameFileCase{"HardLink", hard_link, false},
                                           SameFileCase{"Symlink", symlink, false},
                                           SameFileCase{"ImageOnStandardInput", same_path, true}),
                         CaseName());

TEST_F(ExtractTile, FullDeviceIsAWriteFailure)
{
    write_file(image, test_image("board"));
    const Outcome outcome = run({.arguments = {image, "/dev/full"}});
    EXPECT_EQ(outcome.out, lines({opened(image), "Opened /dev/full "}) + HEADER_LINES +
                               lines({"FirmwareDescription='board'", "Couldn't write /dev/full ", "Exiting! "}));
    EXPECT_EQ(outcome.status, 4);
}

// A file size limit below the tile's size makes the write to a regular file
// fail part way, as a full disk or a quota would.
TEST_F(ExtractTile, FailedWriteLeavesAnEmptyTileFile)
{
    write_file(image, test_image("board"));
    const Outcome outcome = run({.arguments = {image, tile_file}, .file_size_limit = TILE_SIZE / 2});
    EXPECT_EQ(outcome.out,
              lines({opened(image), opened(tile_file)}) + HEADER_LINES +
                  lines({"FirmwareDescription='board'", "Couldn't write " + tile_file.string() + " ", "Exiting! "}));
    EXPECT_EQ(outcome.status, 4);
    ASSERT_TRUE(fs::exists(tile_file));
    EXPECT_EQ(fs::file_size(tile_file), 0U);
}

TEST_F(ExtractTile, ReplacesALongerTileFile)
{
    write_file(tile_file, std::string(3 * TILE_SIZE, 'x'));
    const Outcome outcome = extract(test_image("board"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
}

// The image is read exactly to the end of the tile, so what follows it in a
// pipe is left for whoever reads next.
TEST_F(ExtractTile, ReadsTheImageFromAPipe)
{
    const Outcome outcome =
        run({.arguments = {"/dev/stdin", tile_file}, .stdin_pipe = test_image("piped board", "trailing bytes")});
    EXPECT_EQ(outcome.out, lines({opened("/dev/stdin"), opened(tile_file)}) + HEADER_LINES +
                               lines({"FirmwareDescription='piped board'", "tile: wrote 8256 bytes."}));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
    EXPECT_EQ(outcome.stdin_unread, "trailing bytes");
}

} // namespace
