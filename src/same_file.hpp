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

// The same for the file that path leads to now, if any, for a run that must
// know before it has opened that file. A path that leads to no file that can
// be looked up is DIFFERENT.
Sameness compare_name_with_standard_output(const char* path);
