#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Streams whose system-level reads, writes or close fail where a test says,
// as a disk, a network file system or a file still being written would make
// them. Built on fopencookie, so the failures come from below stdio, where a
// real one does.

using Stream = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

inline constexpr std::size_t NEVER = std::string::npos;

struct ImageFaults {
    std::size_t read_error_at = NEVER; // the first read that starts at this offset fails with EIO
    std::size_t ends_at = NEVER;       // the image ends here until a read has met that end, then grows
};

// An image stream over bytes, unbuffered as the tool reads its image, so that
// each read of the tool is one read here.
Stream faulty_image(std::string bytes, ImageFaults faults);

struct FileFaults {
    std::size_t write_error_after = NEVER; // this many bytes are written, then every write fails with EIO
    bool close_fails = false;              // closing reports EIO, after every write has landed
};

// A stream that writes to descriptor, which stays open for the test to look
// at. buffer_size 0 makes it unbuffered, as the tool's tile file is.
Stream faulty_file(int descriptor, FileFaults faults, std::size_t buffer_size);
