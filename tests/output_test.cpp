#include "case_name.hpp"
#include "output.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Lines of any length get out whole and in order, however they meet the
// ends of the buffer: a path can be longer than it, and a run's lines
// together can end a byte past it.
struct LengthCase {
    const char* name;
    std::size_t length;
};

class OutputOfLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(OutputOfLength, GetsOutWhole)
{
    const int file = memfd_create("lines", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    constexpr std::size_t letters = 26;
    std::string bytes;
    for (std::size_t i = 0; i < GetParam().length; ++i) {
        bytes += static_cast<char>('a' + (i % letters));
    }
    Output output(file);
    output.put(bytes.substr(0, bytes.size() / 2));
    output.put(bytes.substr(bytes.size() / 2));
    EXPECT_TRUE(output.flush());
    EXPECT_TRUE(contents(file) == bytes) << contents(file).size() << " bytes of " << bytes.size();
    close(file);
}

INSTANTIATE_TEST_SUITE_P(Lengths, OutputOfLength,
                         ::testing::Values(LengthCase{"OneByte", 1}, LengthCase{"OneShortOfTheBuffer", BUFSIZ - 1},
                                           LengthCase{"TheBuffer", BUFSIZ}, LengthCase{"OnePastTheBuffer", BUFSIZ + 1},
                                           LengthCase{"ThreeBuffersAndOne", (3 * BUFSIZ) + 1}),
                         CaseName());

} // namespace
