#include "case_name.hpp"
#include "expected_lines.hpp"
#include "hidden_directory.hpp"
#include "strace.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"
#include "write_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// The opens of a file that asked to write, in a run traced by strace.
std::string opens_for_writing(Invocation invocation, const fs::path& file, const fs::path& trace)
{
    invocation.environment = TRACEABLE;
    invocation.wrapper = strace_command({.trace_to = trace, .paths = {file}, .calls = "open,openat"});
    run_tool(invocation);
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
    Invocation invocation_of(const fs::path& firmware, const fs::path& output)
    {
        const SameFileCase& c = GetParam();
        Invocation invocation{.arguments = {firmware, output},
                              .input = c.image_on_stdin ? StandardInput(FromFile{image}) : Inherited{}};
        if (c.read_only) {
            fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            invocation.tool = tool_for_ordinary_user();
            invocation.as_ordinary_user = true;
        }
        return invocation;
    }
};

TEST_P(SameFile, IsRefusedWithoutBeingOpenedForWriting)
{
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const fs::path output = GetParam().name_image_again(image);
    const fs::path firmware = GetParam().image_on_stdin ? fs::path("/dev/stdin") : image;
    const Invocation invocation = invocation_of(firmware, output);
    const WriteWatch watch(image);
    const Outcome outcome = run(invocation);
    EXPECT_EQ(outcome.out, lines::refused(firmware, lines::is_the_image(output)));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_FALSE(watch.saw_a_writer());
    if (strace_works()) {
        EXPECT_EQ(opens_for_writing(invocation, image, dir / "trace"), "");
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

INSTANTIATE_TEST_SUITE_P(Names, SameFile,
                         ::testing::Values(SameFileCase{"SamePath", same_path},
                                           SameFileCase{"OtherSpelling", other_spelling},
                                           SameFileCase{"HardLink", hard_link}, SameFileCase{"Symlink", symlink},
                                           SameFileCase{"ImageOnStandardInput", same_path, true},
                                           SameFileCase{"ReadOnlyImage", same_path, false, true},
                                           SameFileCase{"ReadOnlyImageThroughASymlink", symlink, false, true}),
                         CaseName());

// A symlink to a file yet to be made makes that file, as any other program
// writing through the link would, however many links lead to it and wherever
// they lie.
struct LinkCase {
    const char* name;
    // Made in order: a name, then what it points to; a target that starts
    // with / is an absolute path under the test's directory.
    std::vector<std::pair<std::string, std::string>> links;
    std::string made; // the file the tile goes to
};

class LinkedTileFile : public ExtractTile, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedTileFile, IsMadeAtTheEndOfItsLinks)
{
    write_file(image, test_image("board"));
    fs::create_directory(dir / "sub");
    for (const auto& [link, target] : GetParam().links) {
        fs::create_symlink(target.starts_with('/') ? dir.string() + target : target, dir / link);
    }
    const Outcome outcome = run({.arguments = {image, tile_file}});
    EXPECT_EQ(outcome.out, lines::success(image, tile_file, "board"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir / GetParam().made) == test_tile());
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedTileFile,
    ::testing::Values(LinkCase{"OneLink", {{"tile.bin", "made-now.bin"}}, "made-now.bin"},
                      LinkCase{
                          "TwoLinks", {{"tile.bin", "middle"}, {"middle", "sub/made-now.bin"}}, "sub/made-now.bin"},
                      LinkCase{"RelativeToTheLinksOwnDirectory",
                               {{"tile.bin", "sub/link"}, {"sub/link", "../made-now.bin"}},
                               "made-now.bin"},
                      LinkCase{"AbsoluteTarget", {{"tile.bin", "/sub/made-now.bin"}}, "sub/made-now.bin"}),
    CaseName());

// A name that was missing when the tool looked, and is a symlink to the
// image by the time it makes the file: the file is made with O_EXCL, which
// follows no link, so the name is looked up again and refused, and the
// image is never opened for writing. strace holds the tool at its first
// look while the link appears.
TEST_F(ExtractTile, LinkToTheImageThatAppearsAsTheTileFileIsMadeIsRefused)
{
    if (!strace_works()) {
        GTEST_SKIP() << "strace cannot run here, so the tool cannot be held at its look";
    }
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const WriteWatch watch(image);
    std::thread link_appears([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // NOLINT(readability-magic-numbers)
        fs::create_symlink(image, tile_file);
    });
    const Outcome outcome =
        run({.arguments = {image, tile_file},
             .environment = TRACEABLE,
             .wrapper = strace_command({.paths = {tile_file}, .fault = "openat:delay_exit=1500000:when=1"})});
    link_appears.join();
    EXPECT_EQ(outcome.out, lines::refused(image, lines::is_the_image(tile_file)));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_FALSE(watch.saw_a_writer());
}

// Without /proc (a chroot or a container that has none), the tile file is
// opened by its name, and the file opened is compared before anything in it
// changes: the promises hold all the same.
struct NoProcCase {
    const char* name;
    bool earlier_tile;
    fs::path (*name_image_again)(const fs::path& image); // or nullptr, for the tile file
    bool lines_into_tile_file;                           // standard output is the tile file, as >> makes it
    int status;
    std::string (*printed)(const fs::path& image, const fs::path& tile);
};

class WithoutProc : public ExtractTile, public ::testing::WithParamInterface<NoProcCase> {};

TEST_P(WithoutProc, OpensTheTileFileByNameAndComparesIt)
{
    const NoProcCase& c = GetParam();
    const std::vector<std::string> wrapper = hiding("/proc");
    if (run_tool({.wrapper = wrapper}).status != 0) {
        GTEST_SKIP() << "the tool cannot run without /proc here: no mount namespace can be made to hide it in, "
                        "or the tool's runtime needs it, as AddressSanitizer's does";
    }
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    const std::string earlier = "the tile of an earlier run";
    if (c.earlier_tile) {
        write_file(tile_file, earlier);
    }
    const fs::path output = c.name_image_again != nullptr ? c.name_image_again(image) : tile_file;
    const Outcome outcome =
        run({.arguments = {image, output},
             .output = c.lines_into_tile_file ? StandardOutput(ToFile{tile_file, APPEND}) : ToPipe{},
             .wrapper = wrapper});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(read_file(image), bytes);
    EXPECT_EQ(c.lines_into_tile_file ? read_file(tile_file) : outcome.out,
              (c.lines_into_tile_file ? earlier : "") + c.printed(image, output));
    EXPECT_EQ(read_file(tile_file) == test_tile(), c.status == 0);
}

std::string success(const fs::path& image, const fs::path& tile)
{
    return lines::success(image, tile, "board");
}

std::string is_the_image(const fs::path& image, const fs::path& tile)
{
    return lines::refused(image, lines::is_the_image(tile));
}

std::string is_standard_output(const fs::path& image, const fs::path& tile)
{
    return lines::refused(image, lines::is_standard_output(tile));
}

INSTANTIATE_TEST_SUITE_P(
    Names, WithoutProc,
    ::testing::Values(NoProcCase{"NewTileFile", false, nullptr, false, 0, success},
                      NoProcCase{"EarlierTile", true, nullptr, false, 0, success},
                      NoProcCase{"TileFileIsTheImage", false, same_path, false, 1, is_the_image},
                      NoProcCase{"TileFileLinksToTheImage", false, symlink, false, 1, is_the_image},
                      NoProcCase{"TileFileIsStandardOutput", true, nullptr, true, 1, is_standard_output}),
    CaseName());

// Without /proc, the name is opened again after the look: a link to the image
// swapped in between is refused as the image, and the image keeps every
// byte. strace holds the tool at its look while the link replaces the file.
TEST_F(ExtractTile, WithoutProcANameSwappedToTheImageAfterTheLookIsRefused)
{
    std::vector<std::string> wrapper = hiding("/proc");
    if (run_tool({.wrapper = wrapper}).status != 0 || !strace_works()) {
        GTEST_SKIP() << "the tool cannot run here without /proc, or not under strace";
    }
    const std::string bytes = test_image("board");
    write_file(image, bytes);
    write_file(tile_file, "the tile of an earlier run");
    const std::vector<std::string> held =
        strace_command({.paths = {tile_file}, .fault = "openat:delay_exit=1500000:when=1"});
    wrapper.insert(wrapper.end(), held.begin(), held.end());
    std::thread link_replaces_the_file([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // NOLINT(readability-magic-numbers)
        fs::create_symlink(image, dir / "link");
        fs::rename(dir / "link", tile_file);
    });
    const Outcome outcome = run({.arguments = {image, tile_file}, .environment = TRACEABLE, .wrapper = wrapper});
    link_replaces_the_file.join();
    EXPECT_EQ(outcome.out, lines::refused(image, lines::is_the_image(tile_file)));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(image), bytes);
}

} // namespace
