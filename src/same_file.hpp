#pragma once

// Whether two open descriptors lead to one file, by device and inode: what
// was opened, not what a name leads to now, so that no spelling, link or
// renaming can hide it.
enum class Sameness {
    DIFFERENT,
    SAME,
    UNKNOWN, // one of the two could not be looked at
};

Sameness compare_files(int descriptor, int other);

// Whether the lines on standard output land in the file open on descriptor.
// A character device (a terminal, /dev/null) never counts: writing lines to
// it overwrites nothing that it keeps.
Sameness compare_with_standard_output(int descriptor);
