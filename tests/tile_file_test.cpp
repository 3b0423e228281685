#include "case_name.hpp"
#include "file_identity.hpp"
#include "test_image.hpp"
#include "tile_file.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A file in memory that a write can fail on, as a disk or a quota makes it
// fail: at once, or once part of the tile has landed.
enum class WriteFault {
    NONE,
    AT_ONCE,  // sealed against writes
    PART_WAY, // one page long and sealed against growing: the first page lands
};

int file_in_memory(WriteFault fault)
{
    const int file = memfd_create("tile", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    constexpr off_t one_page = 4096;
    switch (fault) {
    case WriteFault::NONE:
        break;
    case WriteFault::AT_ONCE:
        fcntl(file, F_ADD_SEALS, F_SEAL_WRITE);
        break;
    case WriteFault::PART_WAY:
        ftruncate(file, one_page);
        fcntl(file, F_ADD_SEALS, F_SEAL_GROW);
        break;
    }
    return file;
}

// A write that fails at once or part way must fail the whole, and leave no
// partial or complete tile behind, since a failed run's tile file must be
// empty.
struct WriteCase {
    const char* name;
    WriteFault fault;
    bool whole;
};

class WriteWholeOrLeaveEmpty : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteWholeOrLeaveEmpty, LeavesTheWholeTileOrNothing)
{
    const int file = file_in_memory(GetParam().fault);
    ASSERT_GE(file, 0);
    const std::string tile = test_tile();
    TileFile const tile_file{.descriptor = dup(file), .spare_descriptor = dup(file)};

    EXPECT_EQ(write_whole_or_leave_empty(tile_file, std::as_bytes(std::span(tile))), GetParam().whole);

    // Compared whole, but reported by size: the bytes would fill the screen.
    const std::string left = contents(file);
    EXPECT_EQ(left.size(), GetParam().whole ? tile.size() : 0U);
    EXPECT_TRUE(left == (GetParam().whole ? tile : ""));
    // A run that fails after its tile was written can still empty the file.
    leave_empty(tile_file);
    EXPECT_EQ(contents(file), "");
    close(tile_file.spare_descriptor);
    close(file);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteWholeOrLeaveEmpty,
                         ::testing::Values(WriteCase{"NoFault", WriteFault::NONE, true},
                                           WriteCase{"WriteFailsAtOnce", WriteFault::AT_ONCE, false},
                                           WriteCase{"WriteFailsPartWay", WriteFault::PART_WAY, false}),
                         CaseName());

// However the tile file is refused, the descriptors opened on it are closed
// again: none of the process's descriptors is left over.
std::set<std::string> open_descriptors()
{
    std::set<std::string> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        descriptors.insert(entry.path().filename().string());
    }
    return descriptors;
}

// The fixture's directory holds the image, opened as the tool opens it, and
// standard output is the test runner's.
class RefusedTileFile : public ExtractTile {
protected:
    void SetUp() override
    {
        ExtractTile::SetUp();
        write_file(image, "an image");
        image_descriptor = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(image_descriptor, 0);
        image_file = identify(image_descriptor);
    }

    void TearDown() override
    {
        close(image_descriptor);
        ExtractTile::TearDown();
    }

    // Opens path as the tile file and checks the refusal and that it leaves
    // the descriptors as it found them.
    static void expect_refused(const std::string& path, const FileIdentity& image_read, TileFileOpening refusal)
    {
        const std::set<std::string> before = open_descriptors();
        TileFile attempt;
        EXPECT_EQ(open_tile_file(path.c_str(), image_read, identify(STDOUT_FILENO), attempt), refusal);
        EXPECT_EQ(open_descriptors(), before);
    }

    int image_descriptor = -1;
    FileIdentity image_file;
};

TEST_F(RefusedTileFile, BecauseItIsTheImage)
{
    expect_refused(image, image_file, TileFileOpening::IS_IMAGE);
}

// An image that could not be looked at cannot be told apart from the tile file.
TEST_F(RefusedTileFile, BecauseTheImageCannotBeCompared)
{
    expect_refused(tile_file, FileIdentity{}, TileFileOpening::CANNOT_OPEN);
}

// Room for one more descriptor, the tile file's own, and none to spare.
TEST_F(RefusedTileFile, BecauseNoDescriptorIsLeftToSpare)
{
    const int lowest_free = dup(STDIN_FILENO);
    close(lowest_free);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit one_more{.rlim_cur = static_cast<rlim_t>(lowest_free) + 1, .rlim_max = limit.rlim_max};
    const FileIdentity standard_output = identify(STDOUT_FILENO);
    const std::set<std::string> before = open_descriptors();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one_more), 0);
    TileFile attempt;
    const TileFileOpening opening = open_tile_file(tile_file.c_str(), image_file, standard_output, attempt);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(opening, TileFileOpening::CANNOT_OPEN);
    EXPECT_EQ(open_descriptors(), before);
}

// A file sealed against shrinking takes writes but cannot be emptied; it
// keeps what it held.
TEST_F(RefusedTileFile, BecauseItCannotBeEmptied)
{
    const int sealed = memfd_create("tile", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(write(sealed, "earlier", 7), 7);
    ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    expect_refused("/proc/self/fd/" + std::to_string(sealed), image_file, TileFileOpening::CANNOT_OPEN);
    EXPECT_EQ(contents(sealed), "earlier");
    close(sealed);
}

} // namespace
