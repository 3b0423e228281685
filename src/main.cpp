#include "firmware_image.hpp"
#include "terminal_text.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a run ended, as the shell sees it.
enum ExitStatus : int {
    STATUS_OK = 0, // the tile was written, or only the usage line was printed
    STATUS_CANNOT_OPEN = 1,
    STATUS_HEADER_MISMATCH = 2,
    STATUS_SHORT_TILE = 3,
    STATUS_CANNOT_WRITE = 4,
};

// Every failure ends the same way: its own line, then "Exiting! ", then its status.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail(ExitStatus status, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputs("Exiting! \n", stdout);
    std::exit(status);
}

// Opening the tile file empties it, so writing onto the image (by the same
// path, a hard link, a symlink or /dev/stdin) would destroy the image before
// it is read. The open image is compared by device and inode, which also
// catches block devices and pipes; a tile file that does not exist yet cannot
// be the image.
bool is_open_image(std::FILE* image, const char* output_path)
{
    struct stat image_status {};
    struct stat output_status {};
    return fstat(fileno(image), &image_status) == 0 && stat(output_path, &output_status) == 0 &&
           image_status.st_dev == output_status.st_dev && image_status.st_ino == output_status.st_ino;
}

// The messages go through a static buffer, flushed per line on a terminal as
// stdio would, so that no stream buffer is allocated.
std::array<char, BUFSIZ> output_buffer;

void print_description(std::string_view text, bool on_terminal)
{
    std::fputs("FirmwareDescription='", stdout);
    // The description comes from the image; on a terminal its bytes could
    // carry escape sequences, so they are shown escaped there. Scripts reading
    // a pipe or a file get the bytes exactly as the image holds them.
    if (on_terminal) {
        write_terminal_safe(text, stdout);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fputs("'\n", stdout);
}

// A write is not done until the flush and the close succeeded: a full disk or
// a quota may be reported only there. Returns the number of bytes written, or
// 0 when any step failed.
std::size_t write_tile(std::FILE* tile_file)
{
    const std::size_t written = std::fwrite(tile.data(), 1, tile.size(), tile_file);
    const bool flushed = std::fflush(tile_file) == 0;
    const bool closed = std::fclose(tile_file) == 0;
    return written == tile.size() && flushed && closed ? written : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool on_terminal = isatty(STDOUT_FILENO) != 0;
    std::setvbuf(stdout, output_buffer.data(), on_terminal ? _IOLBF : _IOFBF, output_buffer.size());

    if (argc < 3) {
        std::printf("usage: %s firmware_file  output_file\n", argc > 0 ? argv[0] : "extract-tile");
        return STATUS_OK;
    }
    const char* const firmware_path = argv[1];
    const char* const output_path = argv[2];

    std::FILE* const image = std::fopen(firmware_path, "rb");
    if (image == nullptr) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", firmware_path);
    }
    // Unbuffered, each read asks for exactly its field: nothing past the tile
    // is consumed from a pipe, and no buffer is allocated.
    std::setvbuf(image, nullptr, _IONBF, 0);
    std::printf("Opened %s \n", firmware_path);

    if (is_open_image(image, output_path)) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s: it is the firmware file \n", output_path);
    }
    std::FILE* const tile_file = std::fopen(output_path, "wb");
    if (tile_file == nullptr) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", output_path);
    }
    // The tile goes out in one write, straight from `tile`.
    std::setvbuf(tile_file, nullptr, _IONBF, 0);
    std::printf("Opened %s \n", output_path);

    if (!check_header(image)) {
        fail(STATUS_HEADER_MISMATCH, "HEADERS don't match! \n");
    }
    std::printf("HEADERS match\nHEADER='%.*s'\n", static_cast<int>(HEADER.size()), HEADER.data());

    read_description(image);
    print_description(description_text(), on_terminal);

    if (read_tile(image) != TILE_SIZE) {
        fail(STATUS_SHORT_TILE, "Invalid tile\n");
    }

    const std::size_t written = write_tile(tile_file);
    if (written != TILE_SIZE) {
        // A partial tile must never pass for a good one. Only a regular file
        // can be truncated; a device or a pipe refuses, which is harmless.
        static_cast<void>(truncate(output_path, 0));
        fail(STATUS_CANNOT_WRITE, "Couldn't write %s \n", output_path);
    }
    std::printf("tile: wrote %zu bytes.\n", written);
    return STATUS_OK;
}
