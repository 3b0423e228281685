#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Image streams whose system-level reads fail where a test says, as a disk
// or a file still being written would make them. Built on fopencookie, so
// the failures come from below stdio, where a real one does.

struct CloseStream {
    void operator()(std::FILE* stream) const { static_cast<void>(std::fclose(stream)); } // only ever read
};
using Stream = std::unique_ptr<std::FILE, CloseStream>;

inline constexpr std::size_t NEVER = std::string::npos;

struct ImageFaults {
    std::size_t read_error_at = NEVER; // the first read that starts at this offset fails with EIO
    std::size_t ends_at = NEVER;       // the image ends here until a read has met that end, then grows
};

// An image stream over bytes, unbuffered as the tool reads its image, so that
// each read of the tool is one read here.
Stream faulty_image(std::string bytes, ImageFaults faults);
