#pragma once

// Opens /dev/null on each of standard input, output and error that the
// process was started without, so that no file it opens later is given one
// of those numbers: buffered messages flushed to standard output would
// otherwise land in that file. Returns false if /dev/null cannot be opened.
// null_device is there for the tests.
bool reserve_standard_descriptors(const char* null_device = "/dev/null");
