#include "case_name.hpp"
#include "faulty_stream.hpp"
#include "test_image.hpp"
#include "tile_file.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string contents(int descriptor)
{
    std::string bytes;
    std::array<char, BUFSIZ> chunk{};
    for (off_t offset = 0;;) {
        const ssize_t n = pread(descriptor, chunk.data(), chunk.size(), offset);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

// A stream write, flush or close can fail where the disk or a network file
// system says; each must fail the write, and none may leave a partial or
// complete tile behind, since a failed run's tile file must be empty.
struct WriteCase {
    const char* name;
    FileFaults faults;
    std::size_t buffer_size; // 0: unbuffered, as the tool writes; else the bytes wait for the flush
    bool whole;
};

class WriteWholeOrLeaveEmpty : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteWholeOrLeaveEmpty, LeavesTheWholeTileOrNothing)
{
    std::FILE* const disk = std::tmpfile();
    ASSERT_NE(disk, nullptr);
    const int descriptor = fileno(disk);

    const std::string tile = test_tile();
    const std::vector<unsigned char> bytes(tile.begin(), tile.end());
    Stream stream = faulty_file(descriptor, GetParam().faults, GetParam().buffer_size);
    TileFile tile_file{stream.release(), dup(descriptor)};

    const std::size_t written = write_whole_or_leave_empty(tile_file, bytes);

    EXPECT_EQ(written, GetParam().whole ? tile.size() : 0U);
    // Compared whole, but reported by size: the bytes would fill the screen.
    const std::string left = contents(descriptor);
    EXPECT_EQ(left.size(), GetParam().whole ? tile.size() : 0U);
    EXPECT_TRUE(left == (GetParam().whole ? tile : ""));
    // A run that fails after its tile was written can still empty the file.
    leave_empty(tile_file);
    EXPECT_EQ(contents(descriptor), "");
    close(tile_file.spare_descriptor);
    std::fclose(disk);
}

constexpr std::size_t FLUSHED_LATER = 3 * format::tile_width;

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteWholeOrLeaveEmpty,
    ::testing::Values(WriteCase{"NoFault", {}, 0, true}, WriteCase{"NoFaultBuffered", {}, FLUSHED_LATER, true},
                      WriteCase{"WriteFailsAtOnce", {.write_error_after = 0}, 0, false},
                      WriteCase{"WriteFailsPartWay", {.write_error_after = 4096}, 0, false},
                      WriteCase{"FlushFailsPartWay", {.write_error_after = 4096}, FLUSHED_LATER, false},
                      WriteCase{"CloseFailsAfterTheWholeTile", {.close_fails = true}, 0, false}),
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

// The fixture's directory holds the image, opened as the tool opens it.
class RefusedTileFile : public ExtractTile {
protected:
    void SetUp() override
    {
        ExtractTile::SetUp();
        write_file(image, "an image");
        image_stream.reset(std::fopen(image.c_str(), "rb"));
        ASSERT_NE(image_stream, nullptr);
    }

    // Opens path as the tile file and checks the refusal and that it leaves
    // the descriptors as it found them.
    static void expect_refused(const std::string& path, std::FILE* image_read, TileFileOpening refusal)
    {
        const std::set<std::string> before = open_descriptors();
        TileFile attempt;
        EXPECT_EQ(open_tile_file(path.c_str(), image_read, attempt), refusal);
        EXPECT_EQ(open_descriptors(), before);
    }

    Stream image_stream{nullptr, &std::fclose};
};

TEST_F(RefusedTileFile, BecauseItIsTheImage)
{
    expect_refused(image, image_stream.get(), TileFileOpening::IS_IMAGE);
}

// A stream with no descriptor below it cannot be compared by device and inode.
TEST_F(RefusedTileFile, BecauseTheImageCannotBeCompared)
{
    const Stream undescribed = faulty_image("an image", {});
    expect_refused(tile_file, undescribed.get(), TileFileOpening::CANNOT_OPEN);
}

// Room for one more descriptor, the tile file's own, and none to spare.
TEST_F(RefusedTileFile, BecauseNoDescriptorIsLeftToSpare)
{
    const int lowest_free = dup(STDIN_FILENO);
    close(lowest_free);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit one_more{static_cast<rlim_t>(lowest_free) + 1, limit.rlim_max};
    const std::set<std::string> before = open_descriptors();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one_more), 0);
    TileFile attempt;
    const TileFileOpening opening = open_tile_file(tile_file.c_str(), image_stream.get(), attempt);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(opening, TileFileOpening::CANNOT_OPEN);
    EXPECT_EQ(open_descriptors(), before);
}

// A file sealed against shrinking takes writes but cannot be emptied; it
// keeps what it held.
TEST_F(RefusedTileFile, BecauseItCannotBeEmptied)
{
    const int sealed = memfd_create("tile", MFD_ALLOW_SEALING);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(write(sealed, "earlier", 7), 7);
    ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    expect_refused("/proc/self/fd/" + std::to_string(sealed), image_stream.get(), TileFileOpening::CANNOT_OPEN);
    EXPECT_EQ(contents(sealed), "earlier");
    close(sealed);
}

} // namespace
