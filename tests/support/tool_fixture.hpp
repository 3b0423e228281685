#pragma once

#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a file open on descriptor holds, read from its start whatever its offset.
inline std::string contents(int descriptor)
{
    std::string bytes;
    std::array<char, BUFSIZ> chunk{};
    for (off_t offset = 0;;) {
        const ssize_t n = pread(descriptor, chunk.data(), chunk.size(), offset);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

inline void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test runs in a directory of its own that holds the image and the tile file.
class ExtractTile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "extract-tile-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        image = dir / "fw.bin";
        tile_file = dir / "tile.bin";
    }

    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool on `bytes` as the image.
    Outcome extract(const std::string& bytes)
    {
        write_file(image, bytes);
        return run({.arguments = {image, tile_file}});
    }

    // Runs the tool, and checks that nothing appears on standard error,
    // whatever the outcome. A run as_ordinary_user, when the tests run as
    // root, is handed the test's directory, and a copy of the tool in it:
    // the build tree may lie where that user cannot reach, under /root say.
    [[nodiscard]] Outcome run(Invocation invocation) const
    {
        if (invocation.as_ordinary_user && geteuid() == 0) {
            hand_over(invocation);
        }
        Outcome outcome = run_tool(invocation);
        EXPECT_EQ(outcome.err, "");
        return outcome;
    }

    fs::path dir;
    fs::path image;
    fs::path tile_file;

private:
    void hand_over(Invocation& invocation) const
    {
        EXPECT_EQ(chown(dir.c_str(), ORDINARY_USER, ORDINARY_GROUP), 0);
        if (invocation.tool != tool_under_test()) {
            return;
        }
        const fs::path copy = dir / ".extract-tile";
        if (!fs::exists(copy)) {
            fs::copy_file(tool_under_test(), copy);
        }
        invocation.tool = copy;
    }
};
