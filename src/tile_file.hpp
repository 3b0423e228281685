#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

// The tile file, open for writing, with a second descriptor of the same open
// file. It outlives the stream, so that the file can still be emptied after
// the stream's close: when the close reports that the writes failed, or when
// the run fails after the tile was written. It stays open until the process
// ends.
struct TileFile {
    std::FILE* stream = nullptr;
    int spare_descriptor = -1;
};

enum class TileFileOpening {
    OPENED,
    CANNOT_OPEN, // cannot be opened, compared with the image, or emptied
    IS_IMAGE,
};

// Opens path for writing without emptying it, compares the file actually
// opened with the open image by device and inode, and only then empties it.
// However the path is spelt or swapped meanwhile, the image is never
// truncated, and neither is a file that could not be compared. On OPENED the
// tile file is empty and unbuffered, and tile_file holds it.
TileFileOpening open_tile_file_unless_image(const char* path, std::FILE* image, TileFile& tile_file);

// Writes bytes in one write, then flushes and closes the stream: a write is
// not done until the close succeeded. If any step fails, the file is emptied
// (leave_empty), so that a partial tile never passes for a whole one.
// Returns the number of bytes written, or 0 when any step failed.
std::size_t write_whole_or_leave_empty(TileFile& tile_file, std::span<const unsigned char> bytes);

// Empties the tile file through its spare descriptor, whatever its name
// leads to by now. This can fail too. A device or a pipe always refuses,
// which is harmless: it keeps nothing that could pass for a tile. A regular
// file whose disk fails again keeps the bytes that did land; nothing more can
// be done about them here, and the run's failure status is then the only
// sign that they are no tile.
void leave_empty(const TileFile& tile_file);
