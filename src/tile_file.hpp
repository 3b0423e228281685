#pragma once

#include "file_identity.hpp"

#include <cstddef>
#include <span>

// The tile file, open for writing, and a second descriptor of the same open
// file. The first is closed once the tile is written; the second is kept
// until the process ends, so that the file can still be emptied after that:
// when the close reports that the writes failed, or when the run fails after
// the tile was written.
struct TileFile {
    int descriptor = -1;
    int spare_descriptor = -1;
};

enum class TileFileOpening {
    OPENED,
    CANNOT_OPEN, // cannot be opened, compared with the image and standard output, or emptied
    IS_IMAGE,
    IS_STANDARD_OUTPUT,
};

// Opens path as the tile file, in one straight line:
// - look: the file that path leads to now, if any, is looked up without
//   being opened for writing (O_PATH) and compared with the image and
//   standard output, so that they are refused, however they are named,
//   without being opened for writing;
// - open by name, as the shell's > opens it, with O_CREAT, so that the
//   kernel's own checks apply (protected_regular, protected_fifos and
//   protected_symlinks among them), but without O_TRUNC;
// - compare what was opened, since the name may lead elsewhere by now: a
//   name swapped to the image between the look and the open gets the image
//   opened for writing, and it is refused there with nothing written;
// - empty it, where it is a regular file; a device or a pipe is simply
//   written to. Only then does the file lose what it held, so a file
//   refused for any reason keeps it.
// On OPENED tile_file holds it.
TileFileOpening open_tile_file(const char* path, const FileIdentity& image, const FileIdentity& standard_output,
                               TileFile& tile_file);

// Writes bytes with write_all, then closes the descriptor: a write is not
// done until the close succeeded. If either fails, the file is emptied
// (leave_empty), so that a partial tile never passes for a whole one.
// Answers whether every byte was written and the close succeeded.
bool write_whole_or_leave_empty(const TileFile& tile_file, std::span<const std::byte> bytes);

// Empties the tile file through its spare descriptor, whatever its name
// leads to by now. This can fail too. A device or a pipe always refuses,
// which is harmless: it keeps nothing that could pass for a tile. A regular
// file whose disk fails again keeps the bytes that did land; nothing more can
// be done about them here, and the run's failure status is then the only
// sign that they are no tile.
void leave_empty(const TileFile& tile_file);
