#pragma once

#include "firmware_image.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// The tile every test image carries: every byte value, NUL included, in an
// order that no off-by-one slice of it can reproduce. An odd step visits all
// byte values before it repeats.
inline std::string test_tile()
{
    constexpr std::size_t step = 31;
    constexpr std::size_t first = 7;
    constexpr std::size_t byte_values = 256;
    std::string bytes(TILE_SIZE, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((first + i * step) % byte_values);
    }
    return bytes;
}

// A firmware image with the given description (padded with NULs to its field)
// and the test tile, followed by `rest`, then cut to `size` bytes when given.
inline std::string test_image(std::string_view description, std::string_view rest = {},
                              std::size_t size = std::string::npos)
{
    std::string image(HEADER);
    image += description;
    image.resize(TILE_OFFSET, '\0');
    image += test_tile();
    image += rest;
    return image.substr(0, size);
}
