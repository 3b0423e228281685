#include "file_identity.hpp"
#include "firmware_image.hpp"
#include "output.hpp"
#include "standard_descriptors.hpp"
#include "terminal_text.hpp"
#include "tile_file.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include <langinfo.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): SIGPIPE and SIGXFSZ are POSIX's, not C++'s
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): so is fileno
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

// The lines, gathered and written out at the end (or as the buffer fills),
// or line by line on a terminal.
Output lines(STDOUT_FILENO);

// The character set of the terminal that standard output is, if it is one.
std::optional<TerminalCharset> terminal;

// Text from outside the program (a name, the description) is shown as it
// stands to scripts reading a pipe or a file. On a terminal its bytes could
// carry escape sequences, so there they are escaped, in its character set.
void print_outside_text(std::string_view text)
{
    if (terminal) {
        write_terminal_safe(text, *terminal, lines);
    } else {
        lines.put(text);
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
        lines.put(message);
        return;
    }
    std::string_view after = message;
    after.remove_prefix(at + std::string_view("%s").size());
    message.remove_suffix(message.size() - at);
    lines.put(message);
    print_outside_text(name);
    lines.put(after);
}

// Every run ends here. Scripts read the lines, so they are part of the
// result: a run whose lines did not all get out is no success, and the tile
// it wrote, if any, is emptied again. The lines are out only once standard
// output has been closed, since a file on a network file system can report
// its error only there. A lost line is told once more, for a standard output
// that takes a second try (a device that recovered); a run that had failed
// already keeps its status.
[[noreturn]] void end_run(ExitStatus status, const TileFile* written = nullptr)
{
    bool lines_out = lines.flush();
    if (!lines_out) {
        lines.start_again();
        print("Couldn't write standard output \nExiting! \n");
        lines.flush();
    }
    lines_out = close(STDOUT_FILENO) == 0 && lines_out;
    if (!lines_out) {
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

// Whether standard output may be the image, so that any line could land in
// it: the image as it was opened, where it was, or else the file that its
// name leads to now.
bool standard_output_may_be_image(const std::FILE* image, const FileIdentity& image_file, const char* image_path,
                                  const FileIdentity& standard_output)
{
    if (image != nullptr) {
        return compare_with_standard_output(image_file, standard_output) != Sameness::DIFFERENT;
    }
    return compare_name_with_standard_output(image_path, standard_output) != Sameness::DIFFERENT;
}

void print_count(std::size_t count)
{
    std::array<char, std::numeric_limits<std::size_t>::digits10 + 1> digits{};
    const char* const end = std::to_chars(digits.begin(), digits.end(), count).ptr;
    lines.put({digits.data(), end});
}

} // namespace

int main(int argc, char* argv[])
{
    // Set up and open the image first, and say nothing yet: where standard
    // output is the image, not one line may be printed, not even that
    // setting up failed or that the image cannot be opened.
    const bool descriptors_reserved = reserve_standard_descriptors();
    const char* const signal_kept = ignore_signals_of_failed_writes();
    const FileIdentity standard_output = identify(STDOUT_FILENO);
    const bool set_up = descriptors_reserved && signal_kept == nullptr;
    std::FILE* image = nullptr;
    FileIdentity image_file;
    if (argc >= 2) {
        image = argc >= 3 && set_up ? std::fopen(argv[1], "rb") : nullptr;
        image_file = image != nullptr ? identify(fileno(image)) : FileIdentity{};
        if (standard_output_may_be_image(image, image_file, argv[1], standard_output)) {
            end_run(STATUS_CANNOT_OPEN);
        }
    }

    // A locale is loaded only to show text on a terminal. One that cannot be
    // loaded leaves the C locale, whose text is ASCII.
    if (standard_output.is_terminal) {
        static_cast<void>(std::setlocale(LC_CTYPE, ""));
        terminal = charset_of_codeset(nl_langinfo(CODESET), MB_CUR_MAX);
        lines.each_line_its_own_write();
    }
    if (!descriptors_reserved) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", "/dev/null");
    }
    if (signal_kept != nullptr) {
        fail(STATUS_CANNOT_OPEN, "Couldn't ignore %s \n", signal_kept);
    }
    if (argc < 3) {
        print("usage: %s firmware_file  output_file\n", argc > 0 ? argv[0] : "extract-tile");
        end_run(STATUS_OK);
    }
    const char* const firmware_path = argv[1];
    const char* const output_path = argv[2];

    if (image == nullptr) {
        fail(STATUS_CANNOT_OPEN, "Couldn't open %s \n", firmware_path);
    }
    // Unbuffered, each read asks for exactly its field: nothing past the tile
    // is consumed from a pipe, and no buffer is allocated. Before any read,
    // with these arguments, this cannot fail.
    static_cast<void>(std::setvbuf(image, nullptr, _IONBF, 0));
    print("Opened %s \n", firmware_path);

    TileFile tile_file;
    switch (open_tile_file(output_path, image_file, standard_output, tile_file)) {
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
    lines.put("HEADERS match\nHEADER='");
    lines.put(HEADER);
    lines.put("'\n");

    read_description(image);
    print("FirmwareDescription='%s'\n", description_text());

    if (read_tile(image) != TILE_SIZE) {
        fail(STATUS_SHORT_TILE, "Invalid tile\n");
    }

    if (!write_whole_or_leave_empty(tile_file, std::as_bytes(std::span(tile)))) {
        fail(STATUS_CANNOT_WRITE, "Couldn't write %s \n", output_path);
    }
    lines.put("tile: wrote ");
    print_count(tile.size());
    lines.put(" bytes.\n");
    end_run(STATUS_OK, &tile_file);
}
