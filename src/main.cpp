#include "firmware_image.hpp"
#include "standard_descriptors.hpp"
#include "terminal_text.hpp"
#include "tile_file.hpp"

#include <array>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

// Whether every line so far has reached standard output. Scripts read the
// lines, so they are part of the result: a run whose lines did not all get
// out is no success.
bool output_written()
{
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// Lines that could not be written are gone, but the failure is told once
// more, for a standard output that takes a second try (a full pipe, an
// interrupted write); the run ends with status.
[[noreturn]] void fail_for_lost_output(ExitStatus status)
{
    std::clearerr(stdout);
    std::fputs("Couldn't write standard output \nExiting! \n", stdout);
    std::fflush(stdout);
    std::exit(status);
}

// Every failure ends the same way: its own line, then "Exiting! ", then its
// status, whether or not its lines got out.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail(ExitStatus status, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputs("Exiting! \n", stdout);
    if (!output_written()) {
        fail_for_lost_output(status);
    }
    std::exit(status);
}

// The messages go through a static buffer, flushed per line on a terminal as
// stdio would, so that no stream buffer is allocated.
std::array<char, BUFSIZ> output_buffer;

void print_description(std::string_view text, bool on_terminal)
{
    std::fputs("FirmwareDescription='", stdout);
    // The description comes from the image; on a terminal its bytes could
    // carry escape sequences, so they are shown escaped there, in the
    // terminal's character set. Scripts reading a pipe or a file get the
    // bytes exactly as the image holds them, and no locale is loaded for them.
    if (on_terminal) {
        write_terminal_safe(text, terminal_charset(), stdout);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fputs("'\n", stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!reserve_standard_descriptors()) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", "/dev/null");
    }
    // Past a file size limit a write must fail and take the failure path,
    // not kill the process with a partial tile on disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool on_terminal = isatty(STDOUT_FILENO) != 0;
    std::setvbuf(stdout, output_buffer.data(), on_terminal ? _IOLBF : _IOFBF, output_buffer.size());

    if (argc < 3) {
        std::printf("usage: %s firmware_file  output_file\n", argc > 0 ? argv[0] : "extract-tile");
        if (!output_written()) {
            fail_for_lost_output(STATUS_CANNOT_WRITE);
        }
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

    TileFile tile_file;
    switch (open_tile_file_unless_image(output_path, image, tile_file)) {
    case TileFileOpening::IS_IMAGE:
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s: it is the firmware file \n", output_path);
    case TileFileOpening::CANNOT_OPEN:
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", output_path);
    case TileFileOpening::OPENED:
        break;
    }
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

    const std::size_t written = write_whole_or_leave_empty(tile_file, tile);
    if (written != TILE_SIZE) {
        fail(STATUS_CANNOT_WRITE, "Couldn't write %s \n", output_path);
    }
    std::printf("tile: wrote %zu bytes.\n", written);
    if (!output_written()) {
        // No success without its lines, so no tile either.
        leave_empty(tile_file);
        fail_for_lost_output(STATUS_CANNOT_WRITE);
    }
    return STATUS_OK;
}
