#include "case_name.hpp"
#include "expected_lines.hpp"
#include "strace.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The kernel's protections in sticky, world-writable directories such as
// /tmp, as Debian sets them. Under them the tool must refuse exactly where
// the shell's > is refused, and work where it works: it opens the tile file
// as > does, and leaves the checks to the kernel.
const std::array<std::pair<const char*, const char*>, 4> DEBIANS_PROTECTIONS = {{
    {"/proc/sys/fs/protected_symlinks", "1"},
    {"/proc/sys/fs/protected_hardlinks", "1"},
    {"/proc/sys/fs/protected_regular", "2"},
    {"/proc/sys/fs/protected_fifos", "1"},
}};

// Another user than the one the tool runs as, who owns what it plants.
constexpr uid_t OTHER_USER = ORDINARY_USER - 1;

// The protections are the whole machine's, so one test at a time may change
// them, whichever suite, ctest or chroot it runs in: the holder of an
// abstract socket's name, which is let go however its holder ends.
class MachineWideLock {
public:
    explicit MachineWideLock(std::string_view name) : socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The leading NUL puts the name in the abstract namespace.
        std::ranges::copy(name, std::next(std::begin(address.sun_path)));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket interface's own cast
        while (bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno == EADDRINUSE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // NOLINT(readability-magic-numbers)
        }
    }
    MachineWideLock(const MachineWideLock&) = delete;
    MachineWideLock& operator=(const MachineWideLock&) = delete;
    MachineWideLock(MachineWideLock&&) = delete;
    MachineWideLock& operator=(MachineWideLock&&) = delete;
    ~MachineWideLock() { close(socket); }

private:
    int socket;
};

// Sets the protections, and puts the old values back at its end. These
// tests run alone in their suite (RUN_SERIAL), and hold the machine's lock,
// so that no other test meets the protections meanwhile.
class UnderDebiansProtections : public ExtractTile {
protected:
    void SetUp() override
    {
        ExtractTile::SetUp();
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can set the kernel's protections and plant files as another user";
        }
        lock.emplace("extract-tile: the kernel's protections");
        for (const auto& [setting, value] : DEBIANS_PROTECTIONS) {
            const std::string old = read_file(setting);
            std::ofstream(setting) << value;
            if (old.empty() || read_file(setting) != std::string(value) + "\n") {
                GTEST_SKIP() << "the kernel's protections cannot be set here: " << setting;
            }
            old_values.emplace_back(setting, old);
        }
        write_file(image, test_image("board"));
        sticky = dir / "sticky";
        own = dir / "own";
        // A sticky directory open to everyone, as /tmp is, owned by root, and
        // a directory of the user's own, closed to everyone else.
        fs::create_directories(sticky);
        fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(own);
        fs::permissions(own, fs::perms::owner_all);
        owned_by(own, ORDINARY_USER);
    }

    void TearDown() override
    {
        for (const auto& [setting, old] : old_values) {
            std::ofstream(setting) << old;
        }
        ExtractTile::TearDown();
    }

    static void owned_by(const fs::path& path, uid_t user) { EXPECT_EQ(lchown(path.c_str(), user, user), 0) << path; }

    // Runs the tool, or a program of this machine, as the ordinary user,
    // killed should it block.
    [[nodiscard]] Outcome run_as_user(Invocation invocation) const
    {
        invocation.wrapper.insert(invocation.wrapper.begin(), {"timeout", "--signal=KILL", "20"});
        invocation.environment = TRACEABLE;
        invocation.as_ordinary_user = true;
        return run(invocation);
    }

    // The shell's > on path, as the ordinary user: whether it opened it.
    [[nodiscard]] bool shell_opens(const fs::path& path) const
    {
        return run_as_user({.arguments = {"-c", R"(exec 2>/dev/null; : >"$0")", path},
                            .tool = "/bin/sh",
                            .program_name = "sh",
                            .is_the_tool = false})
                   .status == 0;
    }

    std::optional<MachineWideLock> lock; // taken before the protections are set, let go after they are put back
    std::vector<std::pair<std::string, std::string>> old_values;
    fs::path sticky; // in the test's directory
    fs::path own;
};

// What lies in the sticky directory under the tile file's name, t.bin: a
// file or a FIFO writable by all, or a symlink into the user's own
// directory, and whose it is.
enum class Kind { NOTHING, FILE, FIFO, SYMLINK };

struct Planted {
    Kind kind = Kind::NOTHING;
    uid_t owner = 0;              // root owns the sticky directory
    const char* target = nullptr; // a symlink's, in the user's own directory
};

struct ProtectionCase {
    const char* name;
    Planted planted;
    bool opened;      // by the shell's >, and so by the tool
    const char* made; // where the tile then lands, under the test's directory
};

class TileFileInAStickyDirectory : public UnderDebiansProtections,
                                   public ::testing::WithParamInterface<ProtectionCase> {
protected:
    // What the tile file's name holds, if it is a regular file: looked at,
    // not followed, since the kernel would refuse root another user's link.
    [[nodiscard]] std::optional<std::string> contents() const
    {
        return fs::is_regular_file(fs::symlink_status(name)) ? std::optional(read_file(name)) : std::nullopt;
    }

    // Runs act with the FIFO, if one was planted, open for reading, so that
    // an open that the kernel lets through shows as a run that works, not as
    // one that blocks.
    template <typename Act>
    [[nodiscard]] auto with_a_reader(Act act) const
    {
        const int reader =
            GetParam().planted.kind == Kind::FIFO ? open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        auto result = act();
        close(reader);
        return result;
    }

    // Plants what the case says under the tile file's name, beside the
    // user's own file in a directory of its own.
    void plant(const Planted& planted)
    {
        name = sticky / "t.bin";
        write_file(own / "mine.bin", "the user's own");
        owned_by(own / "mine.bin", ORDINARY_USER);
        const fs::perms writable_by_all = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
        switch (planted.kind) {
        case Kind::NOTHING:
            return;
        case Kind::FILE:
            write_file(name, "held before");
            fs::permissions(name, writable_by_all);
            break;
        case Kind::FIFO:
            ASSERT_EQ(mkfifo(name.c_str(), 0), 0);
            fs::permissions(name, writable_by_all);
            break;
        case Kind::SYMLINK:
            fs::create_symlink(own / planted.target, name);
            break;
        }
        owned_by(name, planted.owner);
    }

    void expect_tile_made(const Outcome& outcome) const
    {
        EXPECT_EQ(outcome.out, lines::success(image, name, "board"));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(read_file(dir / GetParam().made) == test_tile());
    }

    // Refused, with every file as it was, and nothing made.
    void expect_refused(const Outcome& outcome, const std::optional<std::string>& held) const
    {
        EXPECT_EQ(outcome.out, lines::refused(image, lines::cannot_open(name)));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(contents(), held);
        EXPECT_FALSE(fs::exists(own / "made.bin"));
        EXPECT_EQ(read_file(own / "mine.bin"), "the user's own");
    }

    fs::path name; // the tile file's, in the sticky directory
};

TEST_P(TileFileInAStickyDirectory, IsOpenedExactlyWhereTheShellOpensIt)
{
    const ProtectionCase& c = GetParam();
    plant(c.planted);
    EXPECT_EQ(with_a_reader([this] { return shell_opens(name); }), c.opened)
        << "the shell's > under Debian's protections";

    fs::remove(name);
    fs::remove(own / "made.bin");
    plant(c.planted);
    const std::optional<std::string> held = contents();
    const Outcome outcome = with_a_reader([this] { return run_as_user({.arguments = {image, name}}); });
    if (c.opened) {
        expect_tile_made(outcome);
    } else {
        expect_refused(outcome, held);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TileFileInAStickyDirectory,
    ::testing::Values(
        ProtectionCase{.name = "NewFile", .planted = {}, .opened = true, .made = "sticky/t.bin"},
        ProtectionCase{.name = "OwnFile",
                       .planted = {.kind = Kind::FILE, .owner = ORDINARY_USER},
                       .opened = true,
                       .made = "sticky/t.bin"},
        ProtectionCase{.name = "DirectoryOwnersFile",
                       .planted = {.kind = Kind::FILE, .owner = 0},
                       .opened = true,
                       .made = "sticky/t.bin"},
        ProtectionCase{.name = "OwnDanglingSymlink",
                       .planted = {.kind = Kind::SYMLINK, .owner = ORDINARY_USER, .target = "made.bin"},
                       .opened = true,
                       .made = "own/made.bin"},
        ProtectionCase{.name = "OtherUsersFile", .planted = {.kind = Kind::FILE, .owner = OTHER_USER}, .opened = false},
        ProtectionCase{.name = "OtherUsersFifo", .planted = {.kind = Kind::FIFO, .owner = OTHER_USER}, .opened = false},
        ProtectionCase{.name = "OtherUsersDanglingSymlink",
                       .planted = {.kind = Kind::SYMLINK, .owner = OTHER_USER, .target = "made.bin"},
                       .opened = false},
        ProtectionCase{.name = "OtherUsersSymlinkToOwnFile",
                       .planted = {.kind = Kind::SYMLINK, .owner = OTHER_USER, .target = "mine.bin"},
                       .opened = false}),
    CaseName());

// Another user's dangling symlink, planted in the instant between the
// tool's look, which found nothing, and its open: the kernel refuses to
// follow it, as it would for the shell's >, and nothing is made where it
// leads. strace holds the tool at its look while the link appears.
TEST_F(UnderDebiansProtections, OtherUsersSymlinkPlantedAfterTheLookIsNotFollowed)
{
    if (!strace_works()) {
        GTEST_SKIP() << "strace cannot run here, so the tool cannot be held at its look";
    }
    const fs::path name = sticky / "t.bin";
    const fs::path trace = dir / "trace";
    WhenTraced look(trace, "O_PATH) = -1 ENOENT", [&] {
        fs::create_symlink(own / "made.bin", name);
        owned_by(name, OTHER_USER);
    });
    const Outcome outcome = run_as_user(
        {.arguments = {image, name},
         .wrapper = strace_command(
             {.trace_to = trace, .paths = {name}, .calls = "openat", .fault = "openat:delay_exit=1500000:when=1"})});
    EXPECT_TRUE(look.acted()) << "the race did not happen: the tool was not held at its look\n" << read_file(trace);
    EXPECT_EQ(outcome.out, lines::refused(image, lines::cannot_open(name)));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(own / "made.bin"));
}

} // namespace
