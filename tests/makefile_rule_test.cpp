#include "case_name.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The makefile rule that the README shows, taken from it as it stands.
std::string readme_rule()
{
    const std::string readme = read_file(EXTRACT_TILE_README);
    const std::string opening = "```make\n";
    const std::size_t start = readme.find(opening);
    const std::size_t end = readme.find("```", start + opening.size());
    if (start == std::string::npos || end == std::string::npos) {
        return "";
    }
    return readme.substr(start + opening.size(), end - start - opening.size());
}

// Quoted for the shell, whatever the text holds.
std::string quoted(const std::string& text)
{
    std::string quoted_text = "'";
    for (const char c : text) {
        quoted_text += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
    }
    return quoted_text + "'";
}

// A failed run leaves an empty tile file, newer than its image. With the
// rule's .DELETE_ON_ERROR, make deletes it and tries again the next time;
// without, it would take the empty file as up to date, which is why the
// rule has it.
struct RuleCase {
    const char* name;
    bool delete_on_error;
    int second_status; // of make, on the wrong image again
    bool tile_file_left;
};

class MakefileRule : public ExtractTile, public ::testing::WithParamInterface<RuleCase> {
protected:
    // The tool under test goes first on make's PATH as extract-tile.
    void SetUp() override
    {
        ExtractTile::SetUp();
        fs::create_directory(dir / "bin");
        std::string wrapper = "#!/bin/sh\nexec";
        for (const std::string& word : tool_command()) {
            wrapper.append(" ").append(quoted(word));
        }
        write_file(dir / "bin" / "extract-tile", wrapper + " \"$@\"\n");
        fs::permissions(dir / "bin" / "extract-tile", fs::perms::owner_all);
    }

    // Runs make on target in the test's directory, as the harness runs any
    // program, its output appended to make.log; answers how make ended.
    [[nodiscard]] Outcome make(const std::string& target) const
    {
        const char* const inherited = std::getenv("PATH");
        const std::string path = (dir / "bin").string() + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");
        return run_tool({.arguments = {"-s", "-C", dir.string(), target},
                         .tool = "make",
                         .program_name = "make",
                         .is_the_tool = false,
                         .output = ToFile{.path = (dir / "make.log").string(), .flags = APPEND},
                         .environment = {"PATH=" + path}});
    }
};

TEST_P(MakefileRule, RunsTheToolAgainAfterAFailure)
{
    const std::string delete_on_error = ".DELETE_ON_ERROR:\n";
    std::string rule = readme_rule();
    ASSERT_NE(rule.find(delete_on_error), std::string::npos) << "the README shows no such rule";
    if (!GetParam().delete_on_error) {
        rule.erase(rule.find(delete_on_error), delete_on_error.size());
    }
    write_file(dir / "Makefile", rule);

    write_file(dir / "good.fw", test_image("board"));
    write_file(dir / "wrong.fw", "not a firmware image");
    const Outcome good = make("good.tile");
    EXPECT_EQ(good.status, 0) << read_file(dir / "make.log") << good.err;
    EXPECT_EQ(read_file(dir / "good.tile"), test_tile());
    EXPECT_EQ(make("wrong.tile").status, 2);
    EXPECT_EQ(fs::exists(dir / "wrong.tile"), GetParam().tile_file_left);
    const Outcome again = make("wrong.tile");
    EXPECT_EQ(again.status, GetParam().second_status) << read_file(dir / "make.log") << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MakefileRule,
    ::testing::Values(
        RuleCase{.name = "AsTheReadmeShowsIt", .delete_on_error = true, .second_status = 2, .tile_file_left = false},
        RuleCase{.name = "WithoutDeleteOnError", .delete_on_error = false, .second_status = 0, .tile_file_left = true}),
    CaseName());

} // namespace
