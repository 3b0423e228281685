#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The image format as the tests know it, stated here once and on its own,
// never taken from the code under test: a wrong width or offset there must
// fail a test, not be repeated by it.
namespace format {
inline constexpr std::string_view header = "BRANTHEL_FIRMWARE_V00_01";
inline constexpr std::size_t header_width = 24;
inline constexpr std::size_t description_offset = 24;
inline constexpr std::size_t description_width = 40;
inline constexpr std::size_t tile_offset = 64;
inline constexpr std::size_t tile_width = 8256;
inline constexpr std::size_t tile_end = 8320; // the shortest image that holds a tile
} // namespace format

// The tile every test image carries: every byte value, NUL included, in an
// order that no off-by-one slice of it can reproduce. An odd step visits all
// byte values before it repeats.
inline std::string test_tile()
{
    constexpr std::size_t step = 31;
    constexpr std::size_t first = 7;
    constexpr std::size_t byte_values = 256;
    std::string bytes(format::tile_width, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((first + i * step) % byte_values);
    }
    return bytes;
}

// What a tile file holds before a run, as an earlier run, or anything else,
// may have left it: longer than the lines of a refusal, which the shell's
// 1<> leaves in place beyond what is written over it.
inline const std::string EARLIER_TILE = "the tile of an earlier run, longer than the lines of a refusal: "
                                        "..........................................................................";

// A firmware image with the given description (padded with NULs to its field)
// and the test tile, followed by `rest`, then cut to `size` bytes when given.
inline std::string test_image(std::string_view description, std::string_view rest = {},
                              std::size_t size = std::string::npos)
{
    std::string image(format::header);
    image += description;
    image.resize(format::tile_offset, '\0');
    image += test_tile();
    image += rest;
    return image.substr(0, size);
}
