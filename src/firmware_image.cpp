#include "firmware_image.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

std::array<char, DESCRIPTION_SIZE> FirmwareDescription{};
std::array<unsigned char, TILE_SIZE> tile{};

bool check_header(std::FILE* image)
{
    std::array<char, HEADER_SIZE> header{};
    const std::size_t received = std::fread(header.data(), 1, header.size(), image);
    return received == header.size() && std::string_view(header.data(), header.size()) == HEADER;
}

void read_description(std::FILE* image)
{
    // How many bytes arrived is deliberately not examined: a short
    // description shows as what arrived, and the tile read after it reports
    // the short image.
    [[maybe_unused]] const std::size_t arrived =
        std::fread(FirmwareDescription.data(), 1, FirmwareDescription.size(), image);
}

std::string_view description_text()
{
    const std::string_view field(FirmwareDescription.data(), FirmwareDescription.size());
    return field.substr(0, field.find('\0'));
}

std::size_t read_tile(std::FILE* image)
{
    // Once the image has ended or failed, a later read no longer follows on
    // from the description: an image still being written may have grown, a
    // device may answer again. What it brings cannot be this tile.
    if (std::feof(image) != 0 || std::ferror(image) != 0) {
        return 0;
    }
    return std::fread(tile.data(), 1, tile.size(), image);
}
