#include "case_name.hpp"
#include "terminal_text.hpp"
#include "text_sink.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string escaped(const std::string& text, TerminalCharset charset)
{
    TextSink shown;
    write_terminal_safe(text, charset, shown);
    return shown.text();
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
        // Every encoding form of UTF-8 at the ends of its range, shown as itself when valid, and its invalid
        // neighbours, escaped byte by byte. Each stands between two letters, which must come through
        // unchanged: a decoder that took a byte too many or too few would change them.
        EscapeCase{"Utf8FirstC1ControlU0080", UTF8, "a\xC2\x80z", R"(a\xC2\x80z)"},
        EscapeCase{"Utf8LastC1ControlU009F", UTF8, "a\xC2\x9Fz", R"(a\xC2\x9Fz)"},
        EscapeCase{"Utf8FirstTwoByteCharacterU00A0", UTF8, "a\xC2\xA0z", "a\xC2\xA0z"},
        EscapeCase{"Utf8TwoByteCharacterEndingInBFU00BF", UTF8, "a\xC2\xBFz", "a\xC2\xBFz"},
        EscapeCase{"Utf8LastTwoByteCharacterU07FF", UTF8, "a\xDF\xBFz", "a\xDF\xBFz"},
        EscapeCase{"Utf8OverlongTwoBytes", UTF8, "a\xC0\xAFz", R"(a\xC0\xAFz)"},
        EscapeCase{"Utf8FirstThreeByteCharacterU0800", UTF8, "a\xE0\xA0\x80z", "a\xE0\xA0\x80z"},
        EscapeCase{"Utf8OverlongThreeBytes", UTF8, "a\xE0\x9F\xBFz", R"(a\xE0\x9F\xBFz)"},
        EscapeCase{"Utf8OverlongThreeBytesFromZero", UTF8, "a\xE0\x80\xAFz", R"(a\xE0\x80\xAFz)"},
        EscapeCase{"Utf8LastBeforeTheSurrogatesUD7FF", UTF8, "a\xED\x9F\xBFz", "a\xED\x9F\xBFz"},
        EscapeCase{"Utf8FirstSurrogateUD800", UTF8, "a\xED\xA0\x80z", R"(a\xED\xA0\x80z)"},
        EscapeCase{"Utf8FirstAfterTheSurrogatesUE000", UTF8, "a\xEE\x80\x80z", "a\xEE\x80\x80z"},
        EscapeCase{"Utf8ReplacementCharacterUFFFD", UTF8, "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz"},
        EscapeCase{"Utf8FirstFourByteCharacterU10000", UTF8, "a\xF0\x90\x80\x80z", "a\xF0\x90\x80\x80z"},
        EscapeCase{"Utf8OverlongFourBytes", UTF8, "a\xF0\x8F\xBF\xBFz", R"(a\xF0\x8F\xBF\xBFz)"},
        EscapeCase{"Utf8FourByteCharacterLedByF1U40000", UTF8, "a\xF1\x80\x80\x80z", "a\xF1\x80\x80\x80z"},
        EscapeCase{"Utf8LastCharacterU10FFFF", UTF8, "a\xF4\x8F\xBF\xBFz", "a\xF4\x8F\xBF\xBFz"},
        EscapeCase{"Utf8PastTheLastCharacter", UTF8, "a\xF4\x90\x80\x80z", R"(a\xF4\x90\x80\x80z)"},
        EscapeCase{"Utf8LeadByteF5", UTF8, "a\xF5\x80\x80\x80z", R"(a\xF5\x80\x80\x80z)"},
        EscapeCase{"Utf8ByteFF", UTF8, "a\xFFz", R"(a\xFFz)"},
        EscapeCase{"Utf8LoneContinuationByte", UTF8, "a\x80z", R"(a\x80z)"},
        EscapeCase{"Utf8CutOffByTheEnd", UTF8, "ab\xE2\x82", R"(ab\xE2\x82)"},
        EscapeCase{"Utf8CutOffByAnotherCharacter", UTF8, "\342\202A\303", R"(\xE2\x82A\xC3)"},
        EscapeCase{"AsciiEscapesEveryHighByte", ASCII, "Größe\xFF", R"(Gr\xC3\xB6\xC3\x9Fe\xFF)"},
        EscapeCase{"AsciiControlsAndBackslash", ASCII, "\x1B]0;x\x07 a\\b\x7F", R"(\x1B]0;x\x07 a\\b\x7F)"},
        EscapeCase{"EightBitLetters", EIGHT_BIT, "Gr\366\337e \240\377", "Gr\366\337e \240\377"},
        EscapeCase{"EightBitC1Controls", EIGHT_BIT, "\x80\x85\x9B\x9F", R"(\x80\x85\x9B\x9F)"},
        EscapeCase{"EightBitControlsAndBackslash", EIGHT_BIT, "\x1B[m\\\x7F", R"(\x1B[m\\\x7F)"}),
    CaseName());

// The character set is chosen from the codeset's name and the longest
// character, as the locale gives them, without loading any locale.
struct CodesetCase {
    const char* name;
    const char* codeset;
    std::size_t max_character_bytes;
    TerminalCharset charset;
};

class CharsetOfCodeset : public ::testing::TestWithParam<CodesetCase> {};

TEST_P(CharsetOfCodeset, ShowsAsTextOnlyWhatTheTerminalReadsAsIt)
{
    EXPECT_EQ(charset_of_codeset(GetParam().codeset, GetParam().max_character_bytes), GetParam().charset);
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, CharsetOfCodeset,
    ::testing::Values(CodesetCase{"Utf8", "UTF-8", 6, UTF8}, CodesetCase{"CAndPosix", "ANSI_X3.4-1968", 1, ASCII},
                      CodesetCase{"Latin1", "ISO-8859-1", 1, EIGHT_BIT}, CodesetCase{"Koi8R", "KOI8-R", 1, EIGHT_BIT},
                      CodesetCase{"Gb18030", "GB18030", 4, ASCII}, CodesetCase{"Big5", "BIG5", 2, ASCII},
                      CodesetCase{"EucJp", "EUC-JP", 3, ASCII}, CodesetCase{"ShiftJis", "SHIFT_JIS", 2, ASCII}),
    CaseName());

} // namespace
