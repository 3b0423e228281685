#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The lines the tool prints, each with its line end, as functions of what
// they name. Written out here on their own, never taken from the code under
// test: a changed word there must fail a test. Every test that checks
// output says it in these words.
namespace lines {

namespace fs = std::filesystem;

inline std::string opened(const fs::path& path)
{
    return "Opened " + path.string() + " \n";
}

inline std::string cannot_open(const fs::path& path)
{
    return "Couldn't open " + path.string() + " \n";
}

inline std::string is_the_image(const fs::path& path)
{
    return "Couldn't open " + path.string() + ": it is the firmware file \n";
}

inline std::string is_standard_output(const fs::path& path)
{
    return "Couldn't open " + path.string() + ": it is standard output \n";
}

inline std::string cannot_ignore(std::string_view signal)
{
    return "Couldn't ignore " + std::string(signal) + " \n";
}

inline const std::string HEADERS_MATCH = "HEADERS match\nHEADER='BRANTHEL_FIRMWARE_V00_01'\n";
inline const std::string HEADERS_DONT_MATCH = "HEADERS don't match! \n";

inline std::string description(std::string_view shown)
{
    return "FirmwareDescription='" + std::string(shown) + "'\n";
}

inline const std::string INVALID_TILE = "Invalid tile\n";
inline const std::string WROTE_TILE = "tile: wrote 8256 bytes.\n";

inline std::string cannot_write(const fs::path& path)
{
    return "Couldn't write " + path.string() + " \n";
}

inline const std::string EXITING = "Exiting! \n";

inline std::string usage(std::string_view program)
{
    return "usage: " + std::string(program) + " firmware_file  output_file\n";
}

// Whole runs.

inline std::string opened_both(const fs::path& image, const fs::path& tile)
{
    return opened(image) + opened(tile);
}

inline std::string success(const fs::path& image, const fs::path& tile, std::string_view shown)
{
    return opened_both(image, tile) + HEADERS_MATCH + description(shown) + WROTE_TILE;
}

inline std::string header_mismatch(const fs::path& image, const fs::path& tile)
{
    return opened_both(image, tile) + HEADERS_DONT_MATCH + EXITING;
}

inline std::string short_tile(const fs::path& image, const fs::path& tile, std::string_view shown)
{
    return opened_both(image, tile) + HEADERS_MATCH + description(shown) + INVALID_TILE + EXITING;
}

inline std::string failed_write(const fs::path& image, const fs::path& tile, std::string_view shown)
{
    return opened_both(image, tile) + HEADERS_MATCH + description(shown) + cannot_write(tile) + EXITING;
}

// The tile file cannot be opened, or is refused: refusal is one of the lines
// above for it.
inline std::string refused(const fs::path& image, const std::string& refusal)
{
    return opened(image) + refusal + EXITING;
}

// Whole runs on an image described as "board", as most tests make it, as
// functions of the image's and the tile file's paths alone, for case tables.
namespace board {

inline std::string success(const fs::path& image, const fs::path& tile)
{
    return lines::success(image, tile, "board");
}

inline std::string short_tile(const fs::path& image, const fs::path& tile)
{
    return lines::short_tile(image, tile, "board");
}

inline std::string failed_write(const fs::path& image, const fs::path& tile)
{
    return lines::failed_write(image, tile, "board");
}

inline std::string cannot_open_tile(const fs::path& image, const fs::path& tile)
{
    return refused(image, cannot_open(tile));
}

inline std::string tile_is_the_image(const fs::path& image, const fs::path& tile)
{
    return refused(image, is_the_image(tile));
}

inline std::string tile_is_standard_output(const fs::path& image, const fs::path& tile)
{
    return refused(image, is_standard_output(tile));
}

inline std::string nothing(const fs::path& /*image*/, const fs::path& /*tile*/)
{
    return "";
}

} // namespace board

} // namespace lines
