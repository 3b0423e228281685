#include "case_name.hpp"
#include "expected_lines.hpp"
#include "hidden_directory.hpp"
#include "strace.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"
#include "write_watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every way of naming the image as the tile file is refused before anything
// opens the image for writing, so it keeps every byte and no watcher sees it
// written; even an image that could not be opened for writing is named as
// the image.
struct SameFileCase {
    const char* name;
    fs::path (*name_image_again)(const fs::path& image); // makes and returns the output path
    bool image_on_stdin = false;                         // the image is read as /dev/stdin, redirected from the file
    bool read_only = false; // the image cannot be opened for writing by the user the tool runs as
};

class SameFile : public ExtractTile, public ::testing::WithParamInterface<SameFileCase> {
protected:
    // The run of the case, with the image made read-only where it says so.
    [[nodiscard]] Invocation invocation_of(const fs::path& firmware, const fs::path& output) const
    {
        const SameFileCase& c = GetParam();
        if (c.read_only) {
            fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        return {.arguments = {firmware, output},
                .input = c.image_on_stdin ? StandardInput(FromFile{image}) : Inherited{},
                .as_ordinary_user = c.read_only};
    }

    // The opens of the image that asked to write, in the run traced by strace.
    [[nodiscard]] std::string opens_for_writing(Invocation invocation) const
    {
        const fs::path trace = dir / "trace";
        invocation.environment = TRACEABLE;
        invocation.wrapper = strace_command({.trace_to = trace, .paths = {image}, .calls = "open,openat"});
        EXPECT_EQ(run(invocation).status, 1);
        std::istringstream lines_of(read_file(trace));
        std::string found;
        for (std::string line; std::getline(lines_of, line);) {
            if (line.starts_with("open") &&
                (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos)) {
                found += line + "\n";
            }
        }
        return found;
    }
};

TEST_P(SameFile, IsRefusedWithoutBeingOpenedForWriting)
{
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const fs::path output = GetParam().name_image_again(image);
    const fs::path firmware = GetParam().image_on_stdin ? fs::path("/dev/stdin") : image;
    const Invocation invocation = invocation_of(firmware, output);
    WriteWatch watch(image);
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.out, lines::refused(firmware, lines::is_the_image(output)));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_FALSE(watch.saw_a_writer());
    if (strace_works()) {
        EXPECT_EQ(opens_for_writing(invocation), "");
    }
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

INSTANTIATE_TEST_SUITE_P(
    Names, SameFile,
    ::testing::Values(
        SameFileCase{.name = "SamePath", .name_image_again = same_path},
        SameFileCase{.name = "OtherSpelling", .name_image_again = other_spelling},
        SameFileCase{.name = "HardLink", .name_image_again = hard_link},
        SameFileCase{.name = "Symlink", .name_image_again = symlink},
        SameFileCase{.name = "ImageOnStandardInput", .name_image_again = same_path, .image_on_stdin = true},
        SameFileCase{.name = "ReadOnlyImage", .name_image_again = same_path, .read_only = true},
        SameFileCase{.name = "ReadOnlyImageThroughASymlink", .name_image_again = symlink, .read_only = true}),
    CaseName());

// A symlink to a file yet to be made makes that file, as the shell's > does,
// however many links lead to it, wherever they lie, and however long the
// paths that they make together.
struct LinkCase {
    const char* name;
    std::vector<std::string> directories; // made first, under the test's directory
    // Made in order: a name, then what it points to; a target that starts
    // with / is an absolute path under the test's directory.
    std::vector<std::pair<std::string, std::string>> links;
    std::string made; // the file the tile goes to
};

class LinkedTileFile : public ExtractTile, public ::testing::WithParamInterface<LinkCase> {};

// Acts on the last part of path, from the directory that the rest of path
// names under top, reached one directory at a time (and made where
// missing): path may be longer than PATH_MAX.
template <typename Act>
void at(const fs::path& top, const std::string& path, Act act)
{
    const fs::path before = fs::current_path();
    fs::current_path(top);
    const std::size_t slash = path.rfind('/');
    std::istringstream directories(path.substr(0, slash == std::string::npos ? 0 : slash));
    for (std::string directory; std::getline(directories, directory, '/');) {
        fs::create_directory(directory);
        fs::current_path(directory);
    }
    act(path.substr(slash == std::string::npos ? 0 : slash + 1));
    fs::current_path(before);
}

TEST_P(LinkedTileFile, IsMadeAtTheEndOfItsLinks)
{
    write_file(image, test_image("board"));
    for (const std::string& directory : GetParam().directories) {
        at(dir, directory + "/", [](const std::string&) {});
    }
    for (const auto& [link, target] : GetParam().links) {
        const std::string to = target.starts_with('/') ? dir.string() + target : target;
        at(dir, link, [&to](const std::string& name) { fs::create_symlink(to, name); });
    }
    const Outcome outcome = run({.arguments = {image, tile_file}});
    EXPECT_EQ(outcome.out, lines::success(image, tile_file, "board"));
    EXPECT_EQ(outcome.status, 0);
    std::string made;
    at(dir, GetParam().made, [&made](const std::string& name) { made = read_file(name); });
    EXPECT_TRUE(made == test_tile());
}

// Directories whose names are together about `length` characters long.
std::string long_directories(char letter, std::size_t length)
{
    constexpr std::size_t longest_name = 250;
    std::string path;
    while (path.size() < length) {
        path += std::string(longest_name, letter) + "/";
    }
    return path;
}

// The link's directory and its relative target are each below PATH_MAX
// (4096), but together they are well past it.
const std::string DEEP = long_directories('d', 2500);
const std::string FAR = long_directories('f', 2500);
const std::string FARTHER = long_directories('g', 2500);

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedTileFile,
    ::testing::Values(LinkCase{.name = "OneLink", .links = {{"tile.bin", "made-now.bin"}}, .made = "made-now.bin"},
                      LinkCase{.name = "TwoLinks",
                               .directories = {"sub"},
                               .links = {{"tile.bin", "middle"}, {"middle", "sub/made-now.bin"}},
                               .made = "sub/made-now.bin"},
                      LinkCase{.name = "RelativeToTheLinksOwnDirectory",
                               .directories = {"sub"},
                               .links = {{"tile.bin", "sub/link"}, {"sub/link", "../made-now.bin"}},
                               .made = "made-now.bin"},
                      LinkCase{.name = "AbsoluteTarget",
                               .directories = {"sub"},
                               .links = {{"tile.bin", "/sub/made-now.bin"}},
                               .made = "sub/made-now.bin"},
                      LinkCase{.name = "LinkAndTargetTogetherPastPathMax",
                               .directories = {DEEP + FAR},
                               .links = {{"tile.bin", DEEP + "link"}, {DEEP + "link", FAR + "made-now.bin"}},
                               .made = DEEP + FAR + "made-now.bin"},
                      LinkCase{.name = "ChainOfLongRelativeLinks",
                               .directories = {FAR + FARTHER},
                               .links = {{"tile.bin", FAR + "link"},
                                         {FAR + "link", FARTHER + "link"},
                                         {FAR + FARTHER + "link", "made-now.bin"}},
                               .made = FAR + FARTHER + "made-now.bin"}),
    CaseName());

// The name changes in the instant between the tool's look and its open:
// strace holds the tool at its look, and the name is changed then. The
// name now leads to the image, which the open by name therefore opens for
// writing; it is compared, refused with nothing written, and keeps every
// byte.
struct RaceCase {
    const char* name;
    bool earlier_tile;        // the name is a file at the look, else missing
    std::string look_returns; // what strace shows the look to return, or its start
};

class NameChangedAfterTheLook : public ExtractTile, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(NameChangedAfterTheLook, ToTheImageIsRefusedWithNothingWritten)
{
    if (!strace_works()) {
        GTEST_SKIP() << "strace cannot run here, so the tool cannot be held at its look";
    }
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    if (GetParam().earlier_tile) {
        write_file(tile_file, EARLIER_TILE);
    }
    const fs::path trace = dir / "trace";
    WriteWatch watch(image);
    WhenTraced look(trace, "O_PATH) = " + GetParam().look_returns, [this] {
        fs::create_symlink(image, dir / "link");
        fs::rename(dir / "link", tile_file);
    });
    const Outcome outcome = run({.arguments = {image, tile_file},
                                 .environment = TRACEABLE,
                                 .wrapper = strace_command({.trace_to = trace,
                                                            .paths = {tile_file},
                                                            .calls = "openat",
                                                            .fault = "openat:delay_exit=1500000:when=1"})});
    EXPECT_TRUE(look.acted()) << "the race did not happen: the tool was not held at its look\n" << read_file(trace);
    EXPECT_EQ(outcome.out, lines::refused(image, lines::is_the_image(tile_file)));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_FALSE(watch.saw_a_change());
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameChangedAfterTheLook,
    ::testing::Values(
        RaceCase{.name = "MissingNameBecomesALinkToTheImage", .earlier_tile = false, .look_returns = "-1 ENOENT"},
        RaceCase{.name = "FileReplacedByALinkToTheImage", .earlier_tile = true, .look_returns = ""}),
    CaseName());

// The tool trusts nothing that /proc would tell: under a /proc that is no
// procfs, whose self/fd links all lead to the image, every promise holds.
struct ProcCase {
    const char* name;
    bool earlier_tile = false;
    fs::path (*name_image_again)(const fs::path& image) = nullptr; // else the tile file's own path
    bool lines_into_tile_file = false;                             // standard output is the tile file, as >> makes it
    int status;
    std::string (*printed)(const fs::path& image, const fs::path& tile);
};

class ProcThatIsNoProcfs : public ExtractTile, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(ProcThatIsNoProcfs, KeepsEveryPromise)
{
    const ProcCase& c = GetParam();
    std::string planted = "mkdir -p /proc/self/fd";
    constexpr int descriptors_planted = 10;
    for (int descriptor = 0; descriptor < descriptors_planted; ++descriptor) {
        planted += " && ln -s " + image.string() + " /proc/self/fd/" + std::to_string(descriptor);
    }
    const std::optional<std::vector<std::string>> wrapper = wrapper_hiding("/proc", planted);
    if (!wrapper) {
        GTEST_SKIP() << cannot_hide("/proc");
    }
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    if (c.earlier_tile) {
        write_file(tile_file, EARLIER_TILE);
    }
    const fs::path output = c.name_image_again != nullptr ? c.name_image_again(image) : tile_file;
    const Outcome outcome =
        run({.arguments = {image, output},
             .output = c.lines_into_tile_file ? StandardOutput(ToFile{.path = tile_file, .flags = APPEND}) : ToPipe{},
             .wrapper = *wrapper});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_EQ(c.lines_into_tile_file ? read_file(tile_file) : outcome.out,
              (c.lines_into_tile_file ? EARLIER_TILE : "") + c.printed(image, output));
    EXPECT_EQ(read_file(tile_file) == test_tile(), c.status == 0);
}

using lines::board::success;
using lines::board::tile_is_standard_output;
using lines::board::tile_is_the_image;

INSTANTIATE_TEST_SUITE_P(
    Names, ProcThatIsNoProcfs,
    ::testing::Values(
        ProcCase{.name = "NewTileFile", .status = 0, .printed = success},
        ProcCase{.name = "EarlierTile", .earlier_tile = true, .status = 0, .printed = success},
        ProcCase{
            .name = "TileFileIsTheImage", .name_image_again = same_path, .status = 1, .printed = tile_is_the_image},
        ProcCase{
            .name = "TileFileLinksToTheImage", .name_image_again = symlink, .status = 1, .printed = tile_is_the_image},
        ProcCase{.name = "TileFileIsStandardOutput",
                 .earlier_tile = true,
                 .lines_into_tile_file = true,
                 .status = 1,
                 .printed = tile_is_standard_output}),
    CaseName());

} // namespace
