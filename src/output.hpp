#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

// Writes every byte, in as many writes as it takes. A write that fails, or
// that writes nothing at all, as a device at its end does, fails the whole:
// made again, it would make no progress, for ever. (The tool catches no
// signal, so none of its writes is interrupted.) Answers whether every byte
// got out.
bool write_all(int descriptor, std::span<const std::byte> bytes);

// Bytes for a descriptor, gathered in a buffer of its own and written with
// write_all when the buffer is full, at flush, and, where each line is to be
// its own write (on a terminal), at every line end. Once a write has failed,
// what it held and what is put after it are dropped, until start_again.
class Output {
public:
    constexpr explicit Output(int written_to) noexcept : descriptor(written_to) {}

    void each_line_its_own_write() { line_by_line = true; }
    void put(std::string_view bytes);
    // Writes what is buffered; answers whether every byte put got out.
    bool flush();
    // Forgets a failure: what is put from now on is written again.
    void start_again();

private:
    void write_buffered();

    int descriptor;
    bool line_by_line = false;
    bool failed = false;
    std::size_t used = 0;
    std::array<char, BUFSIZ> buffer{};
};
