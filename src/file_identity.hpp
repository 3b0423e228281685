#pragma once

#include <sys/types.h>

// What an open file is, taken once from its descriptor: which file (device
// and inode), of which type, and, for a character or block device, which
// device it opens. Files are compared by these, never by their names, so
// that no spelling, link or renaming can hide that two are one.
struct FileIdentity {
    bool known = false; // false: the file could not be looked at
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;         // of S_IFMT
    dev_t device_number = 0; // of a device; 0 for any other file
    bool is_terminal = false;
};

FileIdentity identify(int descriptor);

enum class Sameness {
    DIFFERENT,
    SAME,
    UNKNOWN, // one of the two could not be looked at
};

// Two nodes of one device are one file: what is written through either
// lands in the same place.
Sameness compare(const FileIdentity& file, const FileIdentity& other);

// Whether the lines on standard output land in file. A terminal and the
// null, zero and full devices never count: writing lines to them overwrites
// nothing that they keep.
Sameness compare_with_standard_output(const FileIdentity& file, const FileIdentity& standard_output);

// The same for the file that path leads to now, for a run that must know
// before it has opened that file. A path that leads to no file that can be
// looked up is DIFFERENT.
Sameness compare_name_with_standard_output(const char* path, const FileIdentity& standard_output);
