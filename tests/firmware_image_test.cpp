/*
 * Checks the reading of a firmware image at the level of its functions, on stdio streams held in
 * the test process. check_header, read_description and read_tile run in that order on one stream,
 * each going on from the position where the one before it stopped. What they read lands in buffers
 * shared by the whole process, so the fixture clears these before each test. Streams hold chosen
 * bytes in a temporary file, or come from faulty_image, which breaks the reading at a chosen
 * offset.
 */
#include "case_name.hpp"
#include "faulty_stream.hpp"
#include "firmware_image.hpp"
#include "test_image.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// An image stream positioned at its first byte, as the program opens it.
Stream open_image(const std::string& bytes)
{
    // tmpfile opens for writing and reading in binary mode, and the file goes away when the stream
    // is closed.
    Stream stream(std::tmpfile());
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
    // Besides going back to byte 0, the seek is what C requires between writing to a stream and
    // reading from it.
    EXPECT_EQ(std::fseek(stream.get(), 0, SEEK_SET), 0);
    return stream;
}

std::string tile_read()
{
    // Built from the iterators, the string keeps NUL bytes, which the tile may hold.
    return {tile.begin(), tile.end()};
}

// Each case is the state of the buffers at program start.
class FirmwareImageReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, bytes left by an earlier test could pass for bytes read by this one, as
        // where an image ends too soon.
        FirmwareDescription.fill('\0');
        tile.fill(0);
    }
};

// extract_tile_test.cpp has a HeaderCase with other members; the unnamed namespaces keep the two
// apart.
struct HeaderCase {
    const char* name;
    std::string image;
    bool matches;
};

class CheckHeader : public FirmwareImageReads, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(CheckHeader, AcceptsExactlyTheHeaderText)
{
    const Stream image = open_image(GetParam().image);
    EXPECT_EQ(check_header(image.get()), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Images, CheckHeader,
                         ::testing::Values(HeaderCase{"Empty", "", false},
                                           HeaderCase{"OneByteShort", "BRANTHEL_FIRMWARE_V00_0", false},
                                           HeaderCase{"HeaderAlone", "BRANTHEL_FIRMWARE_V00_01", true},
                                           HeaderCase{"WholeImage", test_image("board"), true},
                                           HeaderCase{"LastDigitDiffers", "BRANTHEL_FIRMWARE_V00_02", false},
                                           HeaderCase{"OneLetterInLowerCase", "BRANTHEL_FIRMWARe_V00_01", false}),
                         CaseName());

TEST_F(FirmwareImageReads, ReadsContinueWhereThePreviousStopped)
{
    // The offsets checked below are 24 after the header, 64 after the description and 8320 after
    // the tile. The trailing bytes make reading too far possible, so that the last check can
    // notice it.
    const std::string bytes = test_image("board rev 2", "trailing bytes");
    const Stream image = open_image(bytes);

    ASSERT_TRUE(check_header(image.get()));
    EXPECT_EQ(std::ftell(image.get()), static_cast<long>(format::description_offset));
    read_description(image.get());
    EXPECT_EQ(description_text(), "board rev 2");
    EXPECT_EQ(std::ftell(image.get()), static_cast<long>(format::tile_offset));
    ASSERT_EQ(read_tile(image.get()), format::tile_width);
    EXPECT_EQ(tile_read(), test_tile());
    // Nothing past the tile is consumed.
    EXPECT_EQ(std::ftell(image.get()), static_cast<long>(format::tile_end));
}

struct DescriptionCase {
    const char* name;
    std::string field; // the bytes after the header
    std::string shown;
};

class DescriptionText : public FirmwareImageReads, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionText, StopsAtTheFirstNulOrTheEndOfTheField)
{
    // The stream starts at the field itself, with no header before it, since read_description
    // reads from the current position.
    const Stream image = open_image(GetParam().field);
    read_description(image.get());
    EXPECT_EQ(description_text(), GetParam().shown);
}

// Ten digits, 26 small letters and four capitals: exactly the 40 bytes between offsets 24 and 64,
// with no NUL to end the text.
const std::string FORTY_BYTES = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

INSTANTIATE_TEST_SUITE_P(
    Fields, DescriptionText,
    ::testing::Values(DescriptionCase{"FortyBytesWithoutNul", FORTY_BYTES + "tile bytes", FORTY_BYTES},
                      DescriptionCase{"NulAsEleventhByte", std::string("0123456789\0after the NUL", 24), "0123456789"},
                      DescriptionCase{"NulFirst", std::string("\0hidden", 7), ""},
                      DescriptionCase{"ImageEndsInsideTheField", "short", "short"},
                      DescriptionCase{"ImageEndsBeforeTheField", "", ""}),
    CaseName());

struct TileCase {
    const char* name;
    // The length of the whole image, though the stream the test reads starts only at the tile.
    std::size_t image_size;
    std::size_t count;
};

class ReadTile : public FirmwareImageReads, public ::testing::WithParamInterface<TileCase> {};

TEST_P(ReadTile, CountsTheBytesThatArrived)
{
    const std::string bytes = test_image("board", "rest of the image", GetParam().image_size);
    // An image of 64 bytes gives an empty stream here; a shorter one would make substr throw.
    const Stream image = open_image(bytes.substr(format::tile_offset));
    EXPECT_EQ(read_tile(image.get()), GetParam().count);
    if (GetParam().count == format::tile_width) {
        EXPECT_EQ(tile_read(), test_tile());
    }
}

// The count is what lies past byte 64, at most one tile: 8319 - 64 = 8255, and 8320 - 64 = 8256.
INSTANTIATE_TEST_SUITE_P(Images, ReadTile,
                         ::testing::Values(TileCase{"NoTileBytes", 64, 0}, TileCase{"OneByteShort", 8319, 8255},
                                           TileCase{"ExactlyTheTile", 8320, 8256},
                                           TileCase{"MoreAfterTheTile", std::string::npos, 8256}),
                         CaseName());

// A read that fails, or an image that ends and then grows, breaks the run of
// bytes: whatever arrives after it is not the tile, even if 8256 bytes do,
// and the tile read gives none of it.
struct FaultCase {
    const char* name;
    ImageFaults faults;
    bool header_matches;
};

class ImageFault : public FirmwareImageReads, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ImageFault, NeverYieldsAWholeTile)
{
    const Stream image = faulty_image(test_image("board", "rest of the image"), GetParam().faults);
    ASSERT_EQ(check_header(image.get()), GetParam().header_matches);
    // After a header that does not match there is nothing more to read, so the case ends there.
    if (GetParam().header_matches) {
        read_description(image.get());
        EXPECT_EQ(read_tile(image.get()), 0U);
    }
}

// With the end at 40, the description stops after 16 of its 40 bytes. The image still has 8280
// bytes up to the tile's end, and 17 more after it, so a plain count of 8256 could be reached with
// bytes from the wrong place. Hence the expected count is 0.
INSTANTIATE_TEST_SUITE_P(Faults, ImageFault,
                         ::testing::Values(FaultCase{"ReadErrorInTheHeader", {.read_error_at = 0}, false},
                                           FaultCase{"ReadErrorInTheDescription", {.read_error_at = 24}, true},
                                           FaultCase{"ReadErrorInTheTile", {.read_error_at = 64}, true},
                                           FaultCase{"EndsInTheDescriptionThenGrows", {.ends_at = 40}, true},
                                           FaultCase{"EndsAfterTheHeaderThenGrows", {.ends_at = 24}, true}),
                         CaseName());

// The stream without faults gives the whole tile, so the cases above fail
// for their fault alone.
TEST_F(FirmwareImageReads, FaultlessStreamYieldsTheTile)
{
    const Stream image = faulty_image(test_image("board"), {});
    ASSERT_TRUE(check_header(image.get()));
    read_description(image.get());
    // This image ends with the tile's last byte, so the full count must come without any byte
    // after it.
    ASSERT_EQ(read_tile(image.get()), format::tile_width);
    EXPECT_EQ(tile_read(), test_tile());
}

} // namespace
