#include "case_name.hpp"
#include "faulty_stream.hpp"
#include "test_image.hpp"
#include "tile_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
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
    const TileFile tile_file{stream.release(), dup(descriptor)};

    const std::size_t written = write_whole_or_leave_empty(tile_file, bytes);

    EXPECT_EQ(written, GetParam().whole ? tile.size() : 0U);
    // Compared whole, but reported by size: the bytes would fill the screen.
    const std::string left = contents(descriptor);
    EXPECT_EQ(left.size(), GetParam().whole ? tile.size() : 0U);
    EXPECT_TRUE(left == (GetParam().whole ? tile : ""));
    // The spare descriptor is closed.
    EXPECT_EQ(fcntl(tile_file.spare_descriptor, F_GETFD), -1);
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

} // namespace
