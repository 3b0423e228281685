/*
 * Decides whether two open files are one, from what fstat says of their descriptors. identify
 * takes the snapshot and compare judges two of them; the standard output variants build on compare
 * and then exempt the devices that keep nothing. Failure to look at a file travels through as
 * UNKNOWN, which callers have to tell apart from DIFFERENT.
 */
#include "file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool is_device(const FileIdentity& file)
{
    return file.type == S_IFCHR || file.type == S_IFBLK;
}

// The character devices of memory that keep nothing written to them.
bool is_null_zero_or_full(const FileIdentity& file)
{
    constexpr unsigned int MEMORY_DEVICES = 1;
    constexpr unsigned int NULL_DEVICE = 3;
    constexpr unsigned int ZERO_DEVICE = 5;
    constexpr unsigned int FULL_DEVICE = 7;
    const unsigned int minor_number = minor(file.device_number);
    return file.type == S_IFCHR && major(file.device_number) == MEMORY_DEVICES &&
           (minor_number == NULL_DEVICE || minor_number == ZERO_DEVICE || minor_number == FULL_DEVICE);
}

} // namespace

FileIdentity identify(int descriptor)
{
    struct stat status = {};
    if (fstat(descriptor, &status) != 0) {
        return {};
    }
    FileIdentity file{.known = true,
                      .device = status.st_dev,
                      .inode = status.st_ino,
                      .type = status.st_mode & S_IFMT,
                      .device_number = status.st_rdev};
    file.is_terminal = file.type == S_IFCHR && isatty(descriptor) != 0;
    return file;
}

Sameness compare(const FileIdentity& file, const FileIdentity& other)
{
    if (!file.known || !other.known) {
        return Sameness::UNKNOWN;
    }
    const bool same_file = file.device == other.device && file.inode == other.inode;
    // Two device nodes can differ in inode and still open one device. Testing the type of one is
    // enough, since the types must also be equal.
    const bool same_device = is_device(file) && file.type == other.type && file.device_number == other.device_number;
    return same_file || same_device ? Sameness::SAME : Sameness::DIFFERENT;
}

Sameness compare_with_standard_output(const FileIdentity& file, const FileIdentity& standard_output)
{
    const Sameness sameness = compare(file, standard_output);
    // Asks standard_output about the terminal, because isatty fails on an O_PATH descriptor and
    // file may have come from one.
    if (sameness == Sameness::SAME && (standard_output.is_terminal || is_null_zero_or_full(standard_output))) {
        return Sameness::DIFFERENT;
    }
    return sameness;
}

Sameness compare_name_with_standard_output(const char* path, const FileIdentity& standard_output)
{
    // O_PATH only locates the file: it needs no read permission and does not wait for a FIFO's
    // other end.
    const int located = open(path, O_PATH);
    if (located < 0) {
        return Sameness::DIFFERENT;
    }
    const Sameness sameness = compare_with_standard_output(identify(located), standard_output);
    close(located);
    return sameness;
}
