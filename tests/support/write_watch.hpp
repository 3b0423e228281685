#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

// What inotify tells a watcher of a file since the watch began: whether the
// file was written to or truncated (a build or sync tool takes that as
// changed), whether it was closed after being opened for writing, even with
// nothing written, and whether it was opened at all (a lookup that opens
// nothing, O_PATH, is no open).
class WriteWatch {
public:
    explicit WriteWatch(const std::filesystem::path& file) : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(descriptor, file.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY), 0);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;
    WriteWatch(WriteWatch&&) = delete;
    WriteWatch& operator=(WriteWatch&&) = delete;
    ~WriteWatch() { close(descriptor); }

    [[nodiscard]] bool saw_a_change() { return (events() & IN_MODIFY) != 0; }
    [[nodiscard]] bool saw_a_writer() { return (events() & (IN_CLOSE_WRITE | IN_MODIFY)) != 0; }
    [[nodiscard]] bool saw_an_open() { return (events() & IN_OPEN) != 0; }

private:
    // Every event so far, gathered into one mask.
    std::uint32_t events()
    {
        std::array<char, sizeof(inotify_event) + NAME_MAX + 1> buffer{};
        for (ssize_t n = 0; (n = read(descriptor, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t at = 0; at < n;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof(event));
                seen |= event.mask;
                at += static_cast<ssize_t>(sizeof(event) + event.len);
            }
        }
        return seen;
    }

    int descriptor;
    std::uint32_t seen = 0;
};
