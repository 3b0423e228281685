#pragma once

#include "run_tool.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The files and command of one run of the fault sweep, as its situation has
// them: how the tile file is named, where standard output goes.

// How the tile file is named, and what it is, before the run.
enum class Tile {
    NEW,
    EARLIER,       // a file that holds an earlier run's tile
    THE_IMAGE,     // the image's own path
    LINK_TO_IMAGE, // a symlink to the image
};

// Where standard output goes.
enum class Lines {
    TO_PIPE,
    TO_TERMINAL,    // each line is its own write
    INTO_TILE_FILE, // > tile.bin
    INTO_IMAGE,     // >> fw.bin
    TO_GONE_READER, // a pipe whose reader has gone
};

struct Situation {
    const char* name = nullptr;
    Tile tile = Tile::NEW;
    Lines lines = Lines::TO_PIPE;
    bool image_on_stdin = false; // read as /dev/stdin, redirected from the image
    int status = 0;              // of the run with no fault
};

// A situation shows as its name in test names and failures. The case tables
// of the tests are in their own files' unnamed namespaces, where
// case_name.hpp gives them the same; this one is shared.
inline std::ostream& operator<<(std::ostream& out, const Situation& situation)
{
    return out << situation.name;
}

// One run's directory, files and command.
struct Scene {
    std::filesystem::path image;
    std::string image_bytes;
    std::filesystem::path output; // the path given for the tile file
    std::optional<std::string> tile_before;
    bool output_is_image = false;
    Lines lines = Lines::TO_PIPE;
    Invocation invocation;
    std::string success; // the six lines of a good run
};

// Makes dir and the situation's files in it, the image a test image with
// the description.
Scene set_scene(const std::filesystem::path& dir, const Situation& situation, std::string_view description);

// What a file holds, or nothing when there is none.
std::optional<std::string> contents_if_any(const std::filesystem::path& path);

// What reached standard output, where it can be seen.
std::optional<std::string> printed(const Scene& scene, const Outcome& outcome);

// The paths that keep strace to the calls on the image and the tile file.
std::vector<std::string> the_two_files(const Scene& scene);
