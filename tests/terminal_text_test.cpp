#include "case_name.hpp"
#include "terminal_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string escaped(const std::string& text, TerminalCharset charset)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* const out = open_memstream(&buffer, &size);
    write_terminal_safe(text, charset, out);
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer); // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    return result;
}

struct EscapeCase {
    const char* name;
    TerminalCharset charset;
    std::string text;
    std::string shown;
};

class WriteTerminalSafe : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(WriteTerminalSafe, ShowsTextAndEscapesWhatCouldActOnTheTerminal)
{
    EXPECT_EQ(escaped(GetParam().text, GetParam().charset), GetParam().shown);
}

constexpr TerminalCharset UTF8 = TerminalCharset::UTF8;
constexpr TerminalCharset ASCII = TerminalCharset::ASCII;
constexpr TerminalCharset EIGHT_BIT = TerminalCharset::EIGHT_BIT;

// Bytes that are not plain text are written in octal where a hexadecimal
// escape would run on into the next letter; the shown text is raw, as a
// terminal would show it.
INSTANTIATE_TEST_SUITE_P(
    Texts, WriteTerminalSafe,
    ::testing::Values(
        EscapeCase{"Utf8Letters", UTF8, "Größe Ω 日本 😀", "Größe Ω 日本 😀"},
        EscapeCase{"Utf8ControlsAndBackslash", UTF8, "\x1B[2J\x07\x7F\\n", R"(\x1B[2J\x07\x7F\\n)"},
        EscapeCase{"Utf8C1Controls", UTF8, "a\302\200b\302\233c\302\240", "a\\xC2\\x80b\\xC2\\x9Bc\302\240"},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): the controls under test
        EscapeCase{"Utf8BidiControls", UTF8, "\u202A\u202E\u2066\u2069",
                   R"(\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9)"},
        // Their neighbours are ordinary characters.
        EscapeCase{"Utf8BesideTheBidiControls", UTF8, "\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
        EscapeCase{"Utf8StrayBytes", UTF8, "\x80x\xBFy\xFE\xFF", R"(\x80x\xBFy\xFE\xFF)"},
        EscapeCase{"Utf8CutOffByTheEnd", UTF8, "ab\xE2\x82", R"(ab\xE2\x82)"},
        EscapeCase{"Utf8CutOffByAnotherCharacter", UTF8, "\342\202A\303", R"(\xE2\x82A\xC3)"},
        EscapeCase{"AsciiEscapesEveryHighByte", ASCII, "Größe\xFF", R"(Gr\xC3\xB6\xC3\x9Fe\xFF)"},
        EscapeCase{"AsciiControlsAndBackslash", ASCII, "\x1B]0;x\x07 a\\b\x7F", R"(\x1B]0;x\x07 a\\b\x7F)"},
        EscapeCase{"EightBitLetters", EIGHT_BIT, "Gr\366\337e \240\377", "Gr\366\337e \240\377"},
        EscapeCase{"EightBitC1Controls", EIGHT_BIT, "\x80\x85\x9B\x9F", R"(\x80\x85\x9B\x9F)"},
        EscapeCase{"EightBitControlsAndBackslash", EIGHT_BIT, "\x1B[m\\\x7F", R"(\x1B[m\\\x7F)"}),
    CaseName());

// Every encoding form of UTF-8 at the ends of its range, shown as itself
// when valid, and its invalid neighbours, escaped byte by byte. Each stands
// between two letters, which must come through unchanged: a decoder that
// took a byte too many or too few would change them.
struct FormCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

class Utf8Form : public ::testing::TestWithParam<FormCase> {};

TEST_P(Utf8Form, IsShownWhenValidAndEscapedByteByByteWhenNot)
{
    EXPECT_EQ(escaped("a" + GetParam().bytes + "z", UTF8), "a" + GetParam().shown + "z");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Utf8Form,
    ::testing::Values(FormCase{"FirstC1ControlU0080", "\xC2\x80", R"(\xC2\x80)"},
                      FormCase{"LastC1ControlU009F", "\xC2\x9F", R"(\xC2\x9F)"},
                      FormCase{"FirstTwoByteCharacterU00A0", "\xC2\xA0", "\xC2\xA0"},
                      FormCase{"TwoByteCharacterEndingInBFU00BF", "\xC2\xBF", "\xC2\xBF"},
                      FormCase{"LastTwoByteCharacterU07FF", "\xDF\xBF", "\xDF\xBF"},
                      FormCase{"OverlongTwoBytes", "\xC0\xAF", R"(\xC0\xAF)"},
                      FormCase{"FirstThreeByteCharacterU0800", "\xE0\xA0\x80", "\xE0\xA0\x80"},
                      FormCase{"OverlongThreeBytes", "\xE0\x9F\xBF", R"(\xE0\x9F\xBF)"},
                      FormCase{"OverlongThreeBytesFromZero", "\xE0\x80\xAF", R"(\xE0\x80\xAF)"},
                      FormCase{"LastBeforeTheSurrogatesUD7FF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                      FormCase{"FirstSurrogateUD800", "\xED\xA0\x80", R"(\xED\xA0\x80)"},
                      FormCase{"FirstAfterTheSurrogatesUE000", "\xEE\x80\x80", "\xEE\x80\x80"},
                      FormCase{"ReplacementCharacterUFFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
                      FormCase{"FirstFourByteCharacterU10000", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
                      FormCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", R"(\xF0\x8F\xBF\xBF)"},
                      FormCase{"FourByteCharacterLedByF1U40000", "\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
                      FormCase{"LastCharacterU10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      FormCase{"PastTheLastCharacter", "\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
                      FormCase{"LeadByteF5", "\xF5\x80\x80\x80", R"(\xF5\x80\x80\x80)"},
                      FormCase{"ByteFF", "\xFF", R"(\xFF)"}, FormCase{"LoneContinuationByte", "\x80", R"(\x80)"}),
    CaseName());

} // namespace
