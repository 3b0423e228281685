/*
 * Serves a string as a stdio stream through fopencookie callbacks, with a heap-allocated Image
 * holding the bytes, the faults and the read position until the stream is closed.
 */
#include "faulty_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/types.h>

namespace {

struct Image {
    std::string bytes;
    ImageFaults faults;
    std::size_t offset = 0;
    bool has_grown = false;
};

ssize_t read_image(void* cookie, char* buffer, std::size_t size)
{
    auto& image = *static_cast<Image*>(cookie);
    // A read fails only if it starts exactly here; one that runs across the offset succeeds.
    // Clearing the mark lets a retry go on from the same offset.
    if (image.offset == image.faults.read_error_at) {
        image.faults.read_error_at = NEVER;
        errno = EIO;
        return -1;
    }
    const std::size_t end = image.has_grown ? image.bytes.size() : std::min(image.bytes.size(), image.faults.ends_at);
    const std::size_t count = std::min(size, end - std::min(end, image.offset));
    if (count == 0) {
        // A read that returns 0 lifts the limit: with ends_at 100 and more bytes behind it, reads
        // give 100 bytes, then 0, then carry on from offset 100.
        image.has_grown = true;
    }
    std::memcpy(buffer, image.bytes.data() + image.offset, count);
    image.offset += count;
    return static_cast<ssize_t>(count);
}

int close_image(void* cookie)
{
    delete static_cast<Image*>(cookie); // NOLINT(cppcoreguidelines-owning-memory): fopencookie's own
    return 0;
}

} // namespace

Stream faulty_image(std::string bytes, ImageFaults faults)
{
    auto* image = new Image(); // NOLINT(cppcoreguidelines-owning-memory): fopencookie's own
    image->bytes = std::move(bytes);
    image->faults = faults;
    Stream stream(fopencookie(image, "rb", {read_image, nullptr, nullptr, close_image}));
    static_cast<void>(std::setvbuf(stream.get(), nullptr, _IONBF, 0)); // cannot fail before a read
    return stream;
}
