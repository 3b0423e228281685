#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

// Whether a file was closed after being opened for writing, as inotify tells
// a watcher (a build or sync tool takes that as "changed"), since it began
// to watch.
class WriteWatch {
public:
    explicit WriteWatch(const std::filesystem::path& file) : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(descriptor, file.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;
    WriteWatch(WriteWatch&&) = delete;
    WriteWatch& operator=(WriteWatch&&) = delete;
    ~WriteWatch() { close(descriptor); }

    [[nodiscard]] bool saw_a_writer() const
    {
        std::array<char, sizeof(inotify_event) + NAME_MAX + 1> events{};
        return read(descriptor, events.data(), events.size()) > 0;
    }

private:
    int descriptor;
};
