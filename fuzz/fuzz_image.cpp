// Feeds arbitrary bytes, as a firmware image, through the reads in the order
// the program makes them, and checks what each one yields against the bytes.

#include "firmware_image.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each input is a fresh run, and a run starts with both buffers all zero.
    FirmwareDescription.fill('\0');
    tile.fill(0);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The stream only reads; fmemopen merely wants a non-const pointer.
    char empty = '\0';
    char* const bytes = size == 0 ? &empty : const_cast<char*>(input.data());
    std::FILE* const image = fmemopen(bytes, size, "rb");
    require(image != nullptr);

    const bool header_matches = check_header(image);
    require(header_matches == (input.substr(0, HEADER_SIZE) == HEADER));

    if (header_matches) {
        read_description(image);
        const std::string_view field = input.substr(DESCRIPTION_OFFSET, DESCRIPTION_SIZE);
        const std::string_view shown = description_text();
        require(shown.size() <= DESCRIPTION_SIZE);
        require(shown.find('\0') == std::string_view::npos);
        require(shown == field.substr(0, field.find('\0')));

        const std::size_t count = read_tile(image);
        require((count == TILE_SIZE) == (size >= TILE_END));
        if (count == TILE_SIZE) {
            require(std::equal(tile.begin(), tile.end(), data + TILE_OFFSET));
        }
    }
    std::fclose(image);
    return 0;
}
