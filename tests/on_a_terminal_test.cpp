#include "case_name.hpp"
#include "expected_lines.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The locale a run names, from the test locales compiled for the suite.
std::vector<std::string> locale(std::vector<std::string> entries)
{
    entries.emplace_back("LOCPATH=" EXTRACT_TILE_TEST_LOCALES);
    return entries;
}

// On a terminal the description is escaped in the character set of the
// locale that the environment names, set here explicitly.
struct TerminalCase {
    const char* name;
    std::vector<std::string> locale; // environment entries
    std::string field;
    std::string shown;
};

class DescriptionOnATerminal : public ExtractTile, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(DescriptionOnATerminal, IsEscapedByTheLocale)
{
    write_file(image, test_image(GetParam().field));
    const Outcome outcome =
        run({.arguments = {image, tile_file}, .output = ToTerminal{}, .environment = locale(GetParam().locale)});
    EXPECT_EQ(outcome.out, lines::success(image, tile_file, GetParam().shown));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(tile_file), test_tile());
}

// "Größe", a right-to-left override, an escape sequence, a C1 control and a
// backslash, in UTF-8; the shown text is raw, as the terminal shows it.
// NOLINTNEXTLINE(misc-misleading-bidirectional): the override is under test
const std::string UTF8_FIELD = "Größe \u202E \x1B[1m \u009B \\";
const std::string UTF8_AS_ASCII = R"(Gr\xC3\xB6\xC3\x9Fe \xE2\x80\xAE \x1B[1m \xC2\x9B \\)";

INSTANTIATE_TEST_SUITE_P(
    Locales, DescriptionOnATerminal,
    ::testing::Values(
        TerminalCase{"Utf8", {"LC_ALL=test.UTF-8"}, UTF8_FIELD, R"(Größe \xE2\x80\xAE \x1B[1m \xC2\x9B \\)"},
        TerminalCase{"Utf8FromLang", {"LC_ALL=", "LC_CTYPE=", "LANG=test.UTF-8"}, "Größe\xC3", R"(Größe\xC3)"},
        TerminalCase{"C", {"LC_ALL=C"}, UTF8_FIELD, UTF8_AS_ASCII},
        TerminalCase{"Posix", {"LC_ALL=POSIX"}, UTF8_FIELD, UTF8_AS_ASCII},
        TerminalCase{"UnknownLocaleIsC", {"LC_ALL=xx_XX.UTF-8"}, UTF8_FIELD, UTF8_AS_ASCII},
        // "Größe" in ISO 8859-1, in octal so that no escape runs on into a letter.
        TerminalCase{"Latin1",
                     {"LC_ALL=test.ISO-8859-1"},
                     "Gr\366\337e \x1B[1m \x9B \240\377 \\",
                     "Gr\366\337e \\x1B[1m \\x9B \240\377 \\\\"},
        // In BIG5 the lead byte 0xA4 and a backslash make one character: shown
        // raw, the lead byte would take the backslash of the escape after it.
        TerminalCase{"Big5", {"LC_ALL=test.BIG5"}, "\xA4\\ \xA4\x1B \xA4\x40", R"(\xA4\\ \xA4\x1B \xA4@)"}),
    CaseName());

// Names come from outside as descriptions do (for f in downloads/*.fw): on a
// terminal each path and the program's name is escaped by the same rule, in
// every kind of line that shows one. Off a terminal they stand as given.
// The name sets a terminal's title, shows "Größe" in UTF-8 and clears the
// screen.
const std::string NAME = "\x1B]0;X\x07 Gr\xC3\xB6\xC3\x9F"
                         "e \x1B[2J";

struct NameCase {
    const char* name;
    std::vector<std::string> locale;
    bool on_terminal;
    std::string shown;
};

class NamesShown : public ExtractTile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NamesShown, AreEscapedOnATerminalInEveryLine)
{
    const NameCase& c = GetParam();
    const Invocation base{.output = c.on_terminal ? StandardOutput(ToTerminal{}) : ToPipe{},
                          .environment = locale(c.locale)};
    const auto named = [this](const std::string& suffix) { return dir / (NAME + suffix); };
    const auto shown = [this, &c](const std::string& suffix) { return dir / (c.shown + suffix); };
    write_file(named(".fw"), test_image("board"));
    fs::create_symlink("/dev/full", named(".full")); // a tile file that cannot be written
    fs::create_symlink(NAME + ".fw", named(".link"));

    Invocation usage = base;
    usage.program_name = NAME;
    EXPECT_EQ(run(usage).out, lines::usage(c.shown));

    Invocation failed_write = base;
    failed_write.arguments = {named(".fw"), named(".full")};
    EXPECT_EQ(run(failed_write).out, lines::failed_write(shown(".fw"), shown(".full"), "board"));

    Invocation missing_image = base;
    missing_image.arguments = {named(".missing"), tile_file};
    EXPECT_EQ(run(missing_image).out, lines::cannot_open(shown(".missing")) + lines::EXITING);

    Invocation tile_file_is_image = base;
    tile_file_is_image.arguments = {named(".fw"), named(".link")};
    EXPECT_EQ(run(tile_file_is_image).out, lines::refused(shown(".fw"), lines::is_the_image(shown(".link"))));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, NamesShown,
    ::testing::Values(NameCase{"Utf8", {"LC_ALL=test.UTF-8"}, true, R"(\x1B]0;X\x07 Größe \x1B[2J)"},
                      NameCase{"C", {"LC_ALL=C"}, true, R"(\x1B]0;X\x07 Gr\xC3\xB6\xC3\x9Fe \x1B[2J)"},
                      NameCase{"Big5", {"LC_ALL=test.BIG5"}, true, R"(\x1B]0;X\x07 Gr\xC3\xB6\xC3\x9Fe \x1B[2J)"},
                      NameCase{"OffATerminal", {"LC_ALL=test.UTF-8"}, false, NAME}),
    CaseName());

} // namespace
