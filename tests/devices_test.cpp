#include "case_name.hpp"
#include "expected_lines.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A device is the device it opens, whatever node names it: two nodes of one
// device are one file, since what is written through either lands in the
// same place. Only a terminal and the null, zero and full devices keep
// nothing that is written to them; any other device is refused where it
// would take the lines or the tile over the image, like a regular file.

// What the first line of a command printed, or nothing if it failed.
std::string output_of(const std::string& command)
{
    // NOLINTNEXTLINE(cert-env33-c): the test's own command, on a path of its own making
    std::FILE* const pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "";
    }
    constexpr std::size_t longest_line = 256;
    std::array<char, longest_line> line{};
    const bool read = std::fgets(line.data(), line.size(), pipe) != nullptr;
    const bool ran = pclose(pipe) == 0;
    std::string text = read && ran ? line.data() : "";
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    return text;
}

// A second node of the device at path, in the test's directory.
fs::path second_node(const fs::path& dir, const fs::path& device)
{
    struct stat status = {};
    fs::path node = dir / "second-node";
    EXPECT_EQ(stat(device.c_str(), &status), 0);
    EXPECT_EQ(mknod(node.c_str(), (status.st_mode & S_IFMT) | S_IRUSR | S_IWUSR, status.st_rdev), 0);
    return node;
}

enum class Device {
    LOOP, // a block device: a loop device over a file that holds a firmware image
    VCS,  // a character device that keeps what is written: the first console's text, /dev/vcs1
};

enum class SharedAs { TILE_FILE, STANDARD_OUTPUT };

struct DeviceCase {
    const char* name;
    Device device;
    SharedAs shared_as; // how the second node of the image's device is given
};

class ImageOnADevice : public ExtractTile, public ::testing::WithParamInterface<DeviceCase> {
protected:
    void SetUp() override
    {
        ExtractTile::SetUp();
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can make device nodes";
        }
        if (GetParam().device == Device::VCS) {
            device = "/dev/vcs1";
            if (access(device.c_str(), R_OK | W_OK) != 0) {
                GTEST_SKIP() << "this machine has no console text at /dev/vcs1";
            }
            return;
        }
        // Whole sectors, so that the loop device holds the whole image.
        constexpr std::size_t whole_sectors = 16384; // 32 of 512 bytes
        write_file(dir / "backing.fw", test_image("board", std::string(whole_sectors - format::tile_end, '\0')));
        device = output_of("losetup --find --show " + (dir / "backing.fw").string() + " 2>/dev/null");
        if (device.empty()) {
            GTEST_SKIP() << "no loop device can be set up here";
        }
    }

    void TearDown() override
    {
        if (GetParam().device == Device::LOOP && !device.empty()) {
            output_of("losetup --detach " + device.string());
        }
        ExtractTile::TearDown();
    }

    fs::path device;
};

TEST_P(ImageOnADevice, IsKnownThroughAnotherNode)
{
    const std::string backing_before = read_file(dir / "backing.fw");
    const fs::path node = second_node(dir, device);
    const bool as_tile_file = GetParam().shared_as == SharedAs::TILE_FILE;
    const Outcome outcome =
        run({.arguments = {device, as_tile_file ? node : tile_file},
             .output = as_tile_file ? StandardOutput(ToPipe{}) : ToFile{.path = node, .flags = READ_WRITE}});
    EXPECT_EQ(outcome.status, 1);
    if (as_tile_file) {
        EXPECT_EQ(outcome.out, lines::refused(device, lines::is_the_image(node)));
    }
    EXPECT_FALSE(fs::exists(tile_file));
    EXPECT_EQ(read_file(dir / "backing.fw"), backing_before);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ImageOnADevice,
    ::testing::Values(
        DeviceCase{.name = "BlockDeviceAsTheTileFile", .device = Device::LOOP, .shared_as = SharedAs::TILE_FILE},
        DeviceCase{
            .name = "BlockDeviceAsStandardOutput", .device = Device::LOOP, .shared_as = SharedAs::STANDARD_OUTPUT},
        DeviceCase{.name = "ConsoleTextAsTheTileFile", .device = Device::VCS, .shared_as = SharedAs::TILE_FILE},
        DeviceCase{
            .name = "ConsoleTextAsStandardOutput", .device = Device::VCS, .shared_as = SharedAs::STANDARD_OUTPUT}),
    CaseName());

// Standard output and the tile file on one character device: allowed only
// where the device keeps nothing, whichever node names it.
struct SharedDeviceCase {
    const char* name;
    const char* device; // standard output
    bool second_node;   // the tile file is a node of its own for the same device, else the same path
    int status;
};

class DeviceAsBoth : public ExtractTile, public ::testing::WithParamInterface<SharedDeviceCase> {};

TEST_P(DeviceAsBoth, IsSharedOnlyWhereItKeepsNothing)
{
    const SharedDeviceCase& c = GetParam();
    if (c.second_node && geteuid() != 0) {
        GTEST_SKIP() << "only root can make device nodes";
    }
    write_file(image, test_image("board"));
    const fs::path tile = c.second_node ? second_node(dir, c.device) : fs::path(c.device);
    const Outcome outcome = run({.arguments = {image, tile}, .output = ToFile{.path = c.device}});
    EXPECT_EQ(outcome.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceAsBoth,
    ::testing::Values(
        SharedDeviceCase{.name = "Null", .device = "/dev/null", .second_node = false, .status = 0},
        SharedDeviceCase{.name = "Zero", .device = "/dev/zero", .second_node = false, .status = 0},
        SharedDeviceCase{.name = "NullThroughASecondNode", .device = "/dev/null", .second_node = true, .status = 0},
        // It keeps nothing either, but takes nothing: the tile and the lines fail.
        SharedDeviceCase{.name = "Full", .device = "/dev/full", .second_node = false, .status = 4},
        // Writes to it feed the kernel's entropy pool: it is no sink.
        SharedDeviceCase{.name = "Urandom", .device = "/dev/urandom", .second_node = false, .status = 1},
        SharedDeviceCase{
            .name = "UrandomThroughASecondNode", .device = "/dev/urandom", .second_node = true, .status = 1}),
    CaseName());

} // namespace
