/*
 * Compares open descriptors by the device and inode that fstat reports, with one shared helper
 * behind both kinds of comparison.
 */
#include "same_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Sameness compare(int descriptor, int other, bool devices_differ)
{
    struct stat status {};
    struct stat other_status {};
    if (fstat(descriptor, &status) != 0 || fstat(other, &other_status) != 0) {
        return Sameness::UNKNOWN;
    }
    const bool same = status.st_dev == other_status.st_dev && status.st_ino == other_status.st_ino;
    // With devices_differ set, a character device is DIFFERENT even from itself; a failed fstat
    // has already given UNKNOWN.
    return same && !(devices_differ && S_ISCHR(status.st_mode)) ? Sameness::SAME : Sameness::DIFFERENT;
}

} // namespace

Sameness compare_files(int descriptor, int other)
{
    return compare(descriptor, other, false);
}

Sameness compare_with_standard_output(int descriptor)
{
    return compare(descriptor, STDOUT_FILENO, true);
}

Sameness compare_name_with_standard_output(const char* path)
{
    const int located = open(path, O_PATH);
    if (located < 0) {
        return Sameness::DIFFERENT;
    }
    // Needs the descriptor still open, so close comes after.
    const Sameness sameness = compare_with_standard_output(located);
    close(located);
    return sameness;
}
