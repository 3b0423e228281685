// Feeds arbitrary bytes, as a firmware image, through the reads in the order
// the program makes them, and checks what each one yields against the bytes.

#include "firmware_image.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <stdio.h> // NOLINT(modernize-deprecated-headers): fmemopen is POSIX's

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

    // fmemopen wants a buffer of its own that is never null, even when empty.
    std::string bytes(data, data + size);
    const std::string_view input(bytes);
    std::FILE* const image = fmemopen(bytes.data(), size, "rb");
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
    static_cast<void>(std::fclose(image)); // only ever read
    return 0;
}
