/*
 * Gathers bytes in a fixed buffer and passes them to write_all, which repeats write until all are
 * out or one makes no progress. A failure is remembered, so callers need only look at what flush
 * answers.
 */
#include "output.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include <unistd.h>

bool write_all(int descriptor, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const auto written = write(descriptor, bytes.data(), bytes.size());
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

void Output::put(std::string_view bytes)
{
    const bool ends_a_line = line_by_line && bytes.find('\n') != std::string_view::npos;
    while (!bytes.empty() && !failed) {
        // A buffer that is exactly full waits until more bytes come or it is flushed.
        if (used == buffer.size()) {
            write_buffered();
            continue;
        }
        const std::size_t taken = std::min(bytes.size(), buffer.size() - used);
        std::copy_n(bytes.begin(), taken, buffer.begin() + static_cast<std::ptrdiff_t>(used));
        used += taken;
        bytes.remove_prefix(taken);
    }
    if (ends_a_line) {
        write_buffered();
    }
}

bool Output::flush()
{
    write_buffered();
    return !failed;
}

void Output::start_again()
{
    failed = false;
}

void Output::write_buffered()
{
    if (!failed && used > 0) {
        failed = !write_all(descriptor, std::as_bytes(std::span(buffer.data(), used)));
    }
    // Emptied after a failure too, so that start_again cannot repeat bytes that had partly got
    // out.
    used = 0;
}
