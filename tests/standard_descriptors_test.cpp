/*
 * Closes chosen descriptors among 0, 1 and 2, calls reserve_standard_descriptors and checks what
 * then stands in their place. Each check runs in a forked child, so the test process keeps its own
 * descriptors, and only the child's exit status carries the result back. A failed EXPECT inside a
 * child would be lost to the parent, so the bodies return a bool instead.
 */
#include "case_name.hpp"
#include "standard_descriptors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a child process, which may change its own descriptors freely,
// and answers whether it exited with 0.
template <typename Body>
bool in_child(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips exit handlers and stdio flushing, so the child cannot print output buffered
        // before the fork a second time.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // The test for child > 0 comes first because waitpid(-1) would wait for any child after a
    // failed fork.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// /dev/null, open for the descriptor's own direction: input for reading,
// output and error for writing.
bool is_null_device_in_its_direction(int descriptor)
{
    struct stat status = {};
    struct stat null_status = {};
    const int direction = descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    // A descriptor still closed fails at fstat. st_rdev identifies a device only for device files,
    // hence S_ISCHR.
    return fstat(descriptor, &status) == 0 && stat("/dev/null", &null_status) == 0 &&
           status.st_rdev == null_status.st_rdev && S_ISCHR(status.st_mode) &&
           (fcntl(descriptor, F_GETFL) & O_ACCMODE) == direction;
}

struct ReserveCase {
    const char* name;
    std::vector<int> closed;
};

class ReserveStandardDescriptors : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReserveStandardDescriptors, GivesEveryClosedOneToDevNull)
{
    const std::vector<int>& closed = GetParam().closed;
    EXPECT_TRUE(in_child([&closed] {
        for (const int descriptor : closed) {
            close(descriptor);
        }
        if (!reserve_standard_descriptors() || !std::ranges::all_of(closed, is_null_device_in_its_direction)) {
            return false;
        }
        // The next file opened gets a number past them.
        const int next = open("/dev/null", O_RDONLY);
        // open takes the lowest free number, so 3 or more proves that 0, 1 and 2 are all in use; a
        // failed open, -1, fails too.
        return next > STDERR_FILENO;
    }));
}

INSTANTIATE_TEST_SUITE_P(Closed, ReserveStandardDescriptors,
                         ::testing::Values(ReserveCase{"None", {}}, ReserveCase{"Input", {0}},
                                           ReserveCase{"Output", {1}}, ReserveCase{"InputAndOutput", {0, 1}},
                                           ReserveCase{"Error", {2}}, ReserveCase{"All", {0, 1, 2}}),
                         CaseName());

constexpr const char* MISSING_NULL_DEVICE = "/nonexistent/null";

TEST(ReserveStandardDescriptorsWithoutDevNull, FailsOnlyWhenOneIsClosed)
{
    // This holds only if the test process itself was started with all three open.
    EXPECT_TRUE(in_child([] { return reserve_standard_descriptors(MISSING_NULL_DEVICE); }));
    EXPECT_TRUE(in_child([] {
        close(STDIN_FILENO);
        return !reserve_standard_descriptors(MISSING_NULL_DEVICE);
    }));
}

} // namespace
