#pragma once

// The head of a firmware image, byte by byte from the start of the file:
//
//   offset  width  field
//        0     24  header       the text HEADER, exactly, with no NUL after it
//       24     40  description  8-bit text that ends at its first NUL or at the end of the field
//       64   8256  tile         opaque bytes, copied unchanged into the tile file
//     8320    any  rest         never read; may be absent
//
// The fields follow one another with no gaps. None of them holds a number, so
// byte order plays no part. The reads below are made once each, in this order,
// and each continues where the previous one stopped: the image is never
// repositioned, so it may as well be a pipe.

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

inline constexpr std::string_view HEADER = "BRANTHEL_FIRMWARE_V00_01";

inline constexpr std::size_t HEADER_SIZE = HEADER.size();
inline constexpr std::size_t DESCRIPTION_SIZE = 40;
inline constexpr std::size_t TILE_SIZE = 8256;

inline constexpr std::size_t DESCRIPTION_OFFSET = HEADER_SIZE;
inline constexpr std::size_t TILE_OFFSET = DESCRIPTION_OFFSET + DESCRIPTION_SIZE;
// The shortest image from which a tile can be extracted.
inline constexpr std::size_t TILE_END = TILE_OFFSET + TILE_SIZE;

// Static, so that the fields are read without allocating; both start out all zero.
extern std::array<char, DESCRIPTION_SIZE> FirmwareDescription;
extern std::array<unsigned char, TILE_SIZE> tile;

// Reads the header and answers whether it is HEADER, byte for byte.
// A short image is simply not a match.
bool check_header(std::FILE* image);

// Reads the description field into FirmwareDescription. An image that ends
// inside the field is not an error here: the missing bytes stay zero and the
// tile read that follows fails.
void read_description(std::FILE* image);

// The description as text: its bytes up to the first NUL, never past the field.
std::string_view description_text();

// Reads the tile field into `tile` and returns how many bytes arrived; only
// TILE_SIZE is a whole tile. A read error shows as a short count, like the end
// of the image, and so does any earlier end or error on the stream: the count
// is then 0.
std::size_t read_tile(std::FILE* image);
