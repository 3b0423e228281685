#include "tile_file.hpp"

#include "file_identity.hpp"
#include "output.hpp"

#include <cerrno>
#include <cstddef>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as the shell's > makes it

TileFileOpening verdict(Sameness sameness, TileFileOpening if_same)
{
    switch (sameness) {
    case Sameness::SAME:
        return if_same;
    case Sameness::UNKNOWN:
        return TileFileOpening::CANNOT_OPEN;
    case Sameness::DIFFERENT:
        break;
    }
    return TileFileOpening::OPENED;
}

// OPENED when file is neither the image nor the file under standard output.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at every call
TileFileOpening refusal_of(const FileIdentity& file, const FileIdentity& image, const FileIdentity& standard_output)
{
    const TileFileOpening as_image = verdict(compare(file, image), TileFileOpening::IS_IMAGE);
    if (as_image != TileFileOpening::OPENED) {
        return as_image;
    }
    return verdict(compare_with_standard_output(file, standard_output), TileFileOpening::IS_STANDARD_OUTPUT);
}

TileFileOpening close_and_report(int descriptor, TileFileOpening outcome)
{
    close(descriptor);
    return outcome;
}

} // namespace

TileFileOpening open_tile_file(const char* path, const FileIdentity& image, const FileIdentity& standard_output,
                               TileFile& tile_file)
{
    // Look. A name that leads nowhere yet is a file still to be made.
    const int located = open(path, O_PATH);
    if (located < 0 && errno != ENOENT) {
        return TileFileOpening::CANNOT_OPEN;
    }
    if (located >= 0) {
        const TileFileOpening refusal = refusal_of(identify(located), image, standard_output);
        close(located);
        if (refusal != TileFileOpening::OPENED) {
            return refusal;
        }
    }

    // Open by name, and compare what was opened.
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_NOCTTY, NEW_FILE_MODE);
    if (descriptor < 0) {
        return TileFileOpening::CANNOT_OPEN;
    }
    const FileIdentity opened = identify(descriptor);
    const TileFileOpening refusal = refusal_of(opened, image, standard_output);
    if (refusal != TileFileOpening::OPENED) {
        return close_and_report(descriptor, refusal);
    }

    // Empty, keeping a spare descriptor to empty it again by.
    const int spare_descriptor = dup(descriptor);
    if (spare_descriptor < 0) {
        return close_and_report(descriptor, TileFileOpening::CANNOT_OPEN);
    }
    if (opened.type == S_IFREG && ftruncate(descriptor, 0) != 0) {
        close(spare_descriptor);
        return close_and_report(descriptor, TileFileOpening::CANNOT_OPEN);
    }
    tile_file = {.descriptor = descriptor, .spare_descriptor = spare_descriptor};
    return TileFileOpening::OPENED;
}

bool write_whole_or_leave_empty(const TileFile& tile_file, std::span<const std::byte> bytes)
{
    const bool written = write_all(tile_file.descriptor, bytes);
    const bool closed = close(tile_file.descriptor) == 0;
    if (!written || !closed) {
        leave_empty(tile_file);
    }
    return written && closed;
}

void leave_empty(const TileFile& tile_file)
{
    // Not examined: where emptying fails, nothing is left to try. (A cast to
    // void would not quiet the warning that fortified builds give.)
    [[maybe_unused]] const bool emptied = ftruncate(tile_file.spare_descriptor, 0) == 0;
}
