#include "tile_file.hpp"

#include "same_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Any number past the standard descriptors: they are taken at start-up.
constexpr int FIRST_FREE_DESCRIPTOR = STDERR_FILENO + 1;
constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as fopen would

TileFileOpening close_and_report(int descriptor, TileFileOpening outcome)
{
    close(descriptor);
    return outcome;
}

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

// OPENED when the file open on descriptor is neither the image nor the file
// under standard output.
TileFileOpening refusal_of(int descriptor, std::FILE* image)
{
    const TileFileOpening as_image = verdict(compare_files(descriptor, fileno(image)), TileFileOpening::IS_IMAGE);
    if (as_image != TileFileOpening::OPENED) {
        return as_image;
    }
    return verdict(compare_with_standard_output(descriptor), TileFileOpening::IS_STANDARD_OUTPUT);
}

// The file that an O_PATH descriptor located, opened for writing: the same
// file, whatever its name leads to by now. No O_TRUNC: it is emptied last.
int reopen_for_writing(int located)
{
    constexpr std::string_view OWN_DESCRIPTORS = "/proc/self/fd/";
    std::array<char, OWN_DESCRIPTORS.size() + std::numeric_limits<int>::digits10 + 2> name{};
    auto* const digits = std::copy(OWN_DESCRIPTORS.begin(), OWN_DESCRIPTORS.end(), name.begin());
    // The array is all NULs past the digits.
    std::to_chars(digits, name.end() - 1, located);
    return open(name.data(), O_WRONLY | O_NOCTTY);
}

int open_by_name(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_NOCTTY, NEW_FILE_MODE);
}

// As many symlinks as the kernel follows in one path.
constexpr int MOST_SYMLINKS = 40;

// A file that did not exist, made by this call; a symlink is never followed.
int create_new(const char* name)
{
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, NEW_FILE_MODE);
}

// Makes the file a path names, new (O_EXCL). O_EXCL follows no symlink, so
// a symlink to a file yet to be made is read by hand, and the file made at
// its end. -1 with EEXIST where a file that is no symlink is met: it was made
// meanwhile, and the caller looks again.
int make_new(const char* path)
{
    const int made = create_new(path);
    if (made >= 0 || errno != EEXIST) {
        return made;
    }
    std::array<char, PATH_MAX> name{};
    std::array<char, PATH_MAX> target{};
    if (std::snprintf(name.data(), name.size(), "%s", path) >= static_cast<int>(name.size())) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int followed = 0; followed < MOST_SYMLINKS; ++followed) {
        // readlink ends nothing with a NUL: the buffer's last byte stays one.
        target.fill('\0');
        if (readlink(name.data(), target.data(), target.size() - 1) < 0) {
            errno = EEXIST;
            return -1;
        }
        // A relative target is relative to the symlink's own directory.
        const char* const slash = std::strrchr(name.data(), '/');
        const int directory = target[0] == '/' || slash == nullptr ? 0 : static_cast<int>(slash - name.data() + 1);
        if (std::snprintf(name.data() + directory, name.size() - static_cast<std::size_t>(directory), "%s",
                          target.data()) >= static_cast<int>(name.size()) - directory) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int made_there = create_new(name.data());
        if (made_there >= 0 || errno != EEXIST) {
            return made_there;
        }
    }
    errno = ELOOP;
    return -1;
}

} // namespace

TileFileOpening open_tile_file(const char* path, std::FILE* image, TileFile& tile_file)
{
    int descriptor = -1;
    bool is_the_located_file = false;
    int located = open(path, O_PATH);
    if (located < 0 && errno == ENOENT) {
        descriptor = make_new(path);
        if (descriptor < 0 && errno == EEXIST) {
            located = open(path, O_PATH);
        }
    }
    if (located >= 0) {
        const TileFileOpening refusal = refusal_of(located, image);
        if (refusal != TileFileOpening::OPENED) {
            return close_and_report(located, refusal);
        }
        descriptor = reopen_for_writing(located);
        is_the_located_file = descriptor >= 0;
        // No /proc, as in a chroot without it.
        if (descriptor < 0 && errno == ENOENT) {
            descriptor = open_by_name(path);
        }
        close(located);
    }
    if (descriptor < 0) {
        return TileFileOpening::CANNOT_OPEN;
    }
    // A file made new or opened by name is compared now: the name may lead
    // elsewhere than what was located. The file reopened through /proc is the
    // one compared above.
    if (!is_the_located_file) {
        const TileFileOpening refusal = refusal_of(descriptor, image);
        if (refusal != TileFileOpening::OPENED) {
            return close_and_report(descriptor, refusal);
        }
    }
    struct stat tile_status {};
    if (fstat(descriptor, &tile_status) != 0) {
        return close_and_report(descriptor, TileFileOpening::CANNOT_OPEN);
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
