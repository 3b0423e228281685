#include "case_name.hpp"
#include "firmware_image.hpp"
#include "test_image.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using Stream = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// An image stream positioned at its first byte, as the program opens it.
Stream open_image(const std::string& bytes)
{
    Stream stream(std::tmpfile(), &std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
    std::rewind(stream.get());
    return stream;
}

// Each case is the state of the buffers at program start.
class FirmwareImageReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        FirmwareDescription.fill('\0');
        tile.fill(0);
    }
};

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
                                           HeaderCase{"OneByteShort", std::string(HEADER.substr(0, HEADER_SIZE - 1)),
                                                      false},
                                           HeaderCase{"HeaderAlone", std::string(HEADER), true},
                                           HeaderCase{"WholeImage", test_image("board"), true},
                                           HeaderCase{"LastDigitDiffers", "BRANTHEL_FIRMWARE_V00_02", false},
                                           HeaderCase{"OneLetterInLowerCase", "BRANTHEL_FIRMWARe_V00_01", false}),
                         CaseName());

TEST_F(FirmwareImageReads, ReadsContinueWhereThePreviousStopped)
{
    const std::string bytes = test_image("board rev 2", "trailing bytes");
    const Stream image = open_image(bytes);

    ASSERT_TRUE(check_header(image.get()));
    read_description(image.get());
    EXPECT_EQ(description_text(), "board rev 2");
    ASSERT_EQ(read_tile(image.get()), TILE_SIZE);
    EXPECT_EQ(std::string(tile.begin(), tile.end()), test_tile());
    // Nothing past the tile is consumed.
    EXPECT_EQ(std::ftell(image.get()), static_cast<long>(TILE_END));
}

struct DescriptionCase {
    const char* name;
    std::string field; // the bytes after the header
    std::string shown;
};

class DescriptionText : public FirmwareImageReads, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionText, StopsAtTheFirstNulOrTheEndOfTheField)
{
    const Stream image = open_image(GetParam().field);
    read_description(image.get());
    EXPECT_EQ(description_text(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DescriptionText,
    ::testing::Values(DescriptionCase{"FortyBytesWithoutNul", std::string(DESCRIPTION_SIZE, 'd') + "tile bytes",
                                      std::string(DESCRIPTION_SIZE, 'd')},
                      DescriptionCase{"NulAsEleventhByte", std::string("0123456789\0after the NUL", 24), "0123456789"},
                      DescriptionCase{"NulFirst", std::string("\0hidden", 7), ""},
                      DescriptionCase{"ImageEndsInsideTheField", "short", "short"},
                      DescriptionCase{"ImageEndsBeforeTheField", "", ""}),
    CaseName());

struct TileCase {
    const char* name;
    std::size_t image_size;
    std::size_t count;
};

class ReadTile : public FirmwareImageReads, public ::testing::WithParamInterface<TileCase> {};

TEST_P(ReadTile, CountsTheBytesThatArrived)
{
    const std::string bytes = test_image("board", "rest of the image", GetParam().image_size);
    const Stream image = open_image(bytes.substr(TILE_OFFSET));
    EXPECT_EQ(read_tile(image.get()), GetParam().count);
    if (GetParam().count == TILE_SIZE) {
        EXPECT_EQ(std::string(tile.begin(), tile.end()), test_tile());
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ReadTile,
                         ::testing::Values(TileCase{"NoTileBytes", TILE_OFFSET, 0},
                                           TileCase{"OneByteShort", TILE_END - 1, TILE_SIZE - 1},
                                           TileCase{"ExactlyTheTile", TILE_END, TILE_SIZE},
                                           TileCase{"MoreAfterTheTile", std::string::npos, TILE_SIZE}),
                         CaseName());

} // namespace
