#include "tile_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Any number past the standard descriptors: they are taken at start-up.
constexpr int FIRST_FREE_DESCRIPTOR = STDERR_FILENO + 1;

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TileFileOpening close_and_report(int descriptor, TileFileOpening outcome)
{
    close(descriptor);
    return outcome;
}

} // namespace

TileFileOpening open_tile_file_unless_image(const char* path, std::FILE* image, TileFile& tile_file)
{
    // No O_TRUNC: the file must be compared with the image before anything in
    // it changes. Opening the image this way changes none of its bytes.
    constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as fopen would
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_NOCTTY, NEW_FILE_MODE);
    if (descriptor < 0) {
        return TileFileOpening::CANNOT_OPEN;
    }
    struct stat image_status {};
    struct stat tile_status {};
    if (fstat(fileno(image), &image_status) != 0 || fstat(descriptor, &tile_status) != 0) {
        return close_and_report(descriptor, TileFileOpening::CANNOT_OPEN);
    }
    if (same_file(image_status, tile_status)) {
        return close_and_report(descriptor, TileFileOpening::IS_IMAGE);
    }
    const int spare_descriptor = fcntl(descriptor, F_DUPFD, FIRST_FREE_DESCRIPTOR);
    if (spare_descriptor < 0) {
        return close_and_report(descriptor, TileFileOpening::CANNOT_OPEN);
    }
    std::FILE* const stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(spare_descriptor);
        return close_and_report(descriptor, TileFileOpening::CANNOT_OPEN);
    }
    // Emptied last, so that a file refused for any reason keeps what it
    // held. Only a regular file holds what an earlier run left; a device or
    // a pipe is simply written to.
    if (S_ISREG(tile_status.st_mode) && ftruncate(descriptor, 0) != 0) {
        std::fclose(stream);
        return close_and_report(spare_descriptor, TileFileOpening::CANNOT_OPEN);
    }
    // The tile goes out in one write, straight from the caller's bytes.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    tile_file.stream = stream;
    tile_file.spare_descriptor = spare_descriptor;
    return TileFileOpening::OPENED;
}

std::size_t write_whole_or_leave_empty(TileFile& tile_file, std::span<const unsigned char> bytes)
{
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), tile_file.stream);
    // The error flag counts too: a stream can lose bytes to a failed write
    // and still count them as written.
    const bool flushed = std::fflush(tile_file.stream) == 0 && std::ferror(tile_file.stream) == 0;
    const bool closed = std::fclose(tile_file.stream) == 0;
    tile_file.stream = nullptr;
    const bool whole = written == bytes.size() && flushed && closed;
    if (!whole) {
        leave_empty(tile_file);
    }
    return whole ? written : 0;
}

void leave_empty(const TileFile& tile_file)
{
    // Not examined: where emptying fails, nothing is left to try.
    [[maybe_unused]] const bool emptied = ftruncate(tile_file.spare_descriptor, 0) == 0;
}
