#include "firmware_image.hpp"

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
    // The outcome is deliberately not examined: a short description shows as
    // what arrived, and the tile read after it reports the short image.
    static_cast<void>(std::fread(FirmwareDescription.data(), 1, FirmwareDescription.size(), image));
}

std::string_view description_text()
{
    const std::string_view field(FirmwareDescription.data(), FirmwareDescription.size());
    return field.substr(0, field.find('\0'));
}

std::size_t read_tile(std::FILE* image)
{
    return std::fread(tile.data(), 1, tile.size(), image);
}
