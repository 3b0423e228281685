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
    CANNOT_OPEN, // cannot be opened, compared with the image and standard output, or emptied
    IS_IMAGE,
    IS_STANDARD_OUTPUT,
};

// Opens path as the tile file. The file it names is first looked up without
// being opened for writing (O_PATH) and compared with the open image and with
// standard output by device and inode; only another file is then opened for
// writing, that very file, through /proc/self/fd, and emptied last. So the
// image is never opened for writing, however the path is spelt or swapped
// meanwhile, and a file refused for any reason keeps what it held. A missing
// file is created with O_EXCL, so that it is new, at the end of the symlinks
// that lead to it, if any. Only without /proc is the path opened by name; a
// file made new or opened by name is compared before anything in it changes.
// On OPENED the tile file is empty and unbuffered, and tile_file holds it.
TileFileOpening open_tile_file(const char* path, std::FILE* image, TileFile& tile_file);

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
