#include "firmware_image.hpp"
#include "same_file.hpp"
#include "standard_descriptors.hpp"
#include "terminal_text.hpp"
#include "tile_file.hpp"

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <langinfo.h>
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

// The character set of the terminal that standard output is, if it is one.
std::optional<TerminalCharset> terminal;

// The messages go through a static buffer, flushed per line on a terminal as
// stdio would, so that no stream buffer is allocated.
std::array<char, BUFSIZ> output_buffer;

// Text from outside the program (a name, the description) is shown as it
// stands to scripts reading a pipe or a file. On a terminal its bytes could
// carry escape sequences, so there they are escaped, in its character set.
void print_outside_text(std::string_view text)
{
    if (terminal) {
        write_terminal_safe(text, *terminal, stdout);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

// Prints a message whose %s, if it has one, stands for name: a path or the
// program's name as the command line gave it, shown safely on a terminal.
// The message comes first, as printf's format does.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void print(std::string_view message, std::string_view name = {})
{
    const std::size_t at = message.find("%s");
    if (at == std::string_view::npos) {
        std::fwrite(message.data(), 1, message.size(), stdout);
        return;
    }
    std::fwrite(message.data(), 1, at, stdout);
    print_outside_text(name);
    message.remove_prefix(at + std::string_view("%s").size());
    std::fwrite(message.data(), 1, message.size(), stdout);
}

// Every run ends here. Scripts read the lines, so they are part of the
// result: a run whose lines did not all get out is no success, and the tile
// it wrote, if any, is emptied again. The failure is told once more, for a
// standard output that takes a second try (an interrupted write, a file
// system that recovered); a run that had failed already keeps its status.
[[noreturn]] void end_run(ExitStatus status, const TileFile* written = nullptr)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::clearerr(stdout);
        print("Couldn't write standard output \nExiting! \n");
        std::fflush(stdout);
        if (status == STATUS_OK) {
            status = STATUS_CANNOT_WRITE;
        }
        if (written != nullptr) {
            leave_empty(*written);
        }
    }
    std::exit(status);
}

// Every failure prints its own line, then "Exiting! ", and ends the run.
[[noreturn]] void fail(ExitStatus status, std::string_view message, std::string_view name = {})
{
    print(message, name);
    print("Exiting! \n");
    end_run(status);
}

// A write to a pipe whose reader has gone, or past a file size limit, must
// fail and take its failure path, not kill the process with a tile on disk
// and no line said. Answers the signal that could not be ignored, if any.
const char* ignore_signals_of_failed_writes()
{
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        return "SIGPIPE";
    }
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        return "SIGXFSZ";
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    // Set up first, and say nothing yet: where standard output is the image,
    // not one line may be printed, not even that setting up failed.
    const bool descriptors_reserved = reserve_standard_descriptors();
    const char* const signal_kept = ignore_signals_of_failed_writes();
    if (argc >= 3 && compare_name_with_standard_output(argv[1]) != Sameness::DIFFERENT) {
        end_run(STATUS_CANNOT_OPEN);
    }
    if (!descriptors_reserved) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", "/dev/null");
    }
    if (signal_kept != nullptr) {
        fail(STATUS_CANNOT_OPEN, "Couldn't ignore %s \n", signal_kept);
    }
    // A locale is loaded only to show text on a terminal.
    const bool on_terminal = isatty(STDOUT_FILENO) != 0;
    if (on_terminal) {
        std::setlocale(LC_CTYPE, "");
        terminal = charset_of_codeset(nl_langinfo(CODESET), MB_CUR_MAX);
    }
    std::setvbuf(stdout, output_buffer.data(), on_terminal ? _IOLBF : _IOFBF, output_buffer.size());

    if (argc < 3) {
        print("usage: %s firmware_file  output_file\n", argc > 0 ? argv[0] : "extract-tile");
        end_run(STATUS_OK);
    }
    const char* const firmware_path = argv[1];
    const char* const output_path = argv[2];

    std::FILE* const image = std::fopen(firmware_path, "rb");
    if (image == nullptr) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", firmware_path);
    }
    // Compared again, as opened: the name may lead elsewhere by now.
    if (compare_with_standard_output(fileno(image)) != Sameness::DIFFERENT) {
        end_run(STATUS_CANNOT_OPEN);
    }
    // Unbuffered, each read asks for exactly its field: nothing past the tile
    // is consumed from a pipe, and no buffer is allocated.
    std::setvbuf(image, nullptr, _IONBF, 0);
    print("Opened %s \n", firmware_path);

    TileFile tile_file;
    switch (open_tile_file(output_path, image, tile_file)) {
    case TileFileOpening::IS_IMAGE:
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s: it is the firmware file \n", output_path);
    case TileFileOpening::IS_STANDARD_OUTPUT:
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s: it is standard output \n", output_path);
    case TileFileOpening::CANNOT_OPEN:
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", output_path);
    case TileFileOpening::OPENED:
        break;
    }
    print("Opened %s \n", output_path);

    if (!check_header(image)) {
        fail(STATUS_HEADER_MISMATCH, "HEADERS don't match! \n");
    }
    std::printf("HEADERS match\nHEADER='%.*s'\n", static_cast<int>(HEADER.size()), HEADER.data());

    read_description(image);
    print("FirmwareDescription='%s'\n", description_text());

    if (read_tile(image) != TILE_SIZE) {
        fail(STATUS_SHORT_TILE, "Invalid tile\n");
    }

    const std::size_t written = write_whole_or_leave_empty(tile_file, tile);
    if (written != TILE_SIZE) {
        fail(STATUS_CANNOT_WRITE, "Couldn't write %s \n", output_path);
    }
    std::printf("tile: wrote %zu bytes.\n", written);
    end_run(STATUS_OK, &tile_file);
}
