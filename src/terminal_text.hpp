#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The character set a terminal shows text in, as the locale says.
enum class TerminalCharset {
    UTF8,
    ASCII,     // the C and POSIX locales, and multibyte sets other than UTF-8
    EIGHT_BIT, // any other: one byte, one character
};

// The character set of a locale, from the name of its codeset (as
// nl_langinfo(CODESET) gives it) and the most bytes a character takes in it
// (MB_CUR_MAX). A multibyte set other than UTF-8 (GB18030, BIG5, EUC-JP,
// Shift_JIS) counts as ASCII: shown raw, one of its lead bytes would take the
// backslash of an escape after it as its second byte, and the escape could
// no longer be undone.
TerminalCharset charset_of_codeset(std::string_view codeset, std::size_t max_character_bytes);

// How the character at the start of a text is shown, or its first byte,
// where that begins no character: as it stands, or escaped byte by byte, as
// write_terminal_safe below says.
class ShownCharacter {
public:
    static constexpr std::size_t LONGEST_CHARACTER = 4; // bytes, in UTF-8
    static constexpr std::size_t ESCAPE_LENGTH = 4;     // \xHH

    // Shows one more byte of the text as piece.
    void add(std::string_view piece);
    [[nodiscard]] std::string_view text() const { return {shown.data(), size}; }
    // How many bytes of the text it stands for.
    [[nodiscard]] std::size_t taken() const { return bytes_taken; }

private:
    std::array<char, LONGEST_CHARACTER * ESCAPE_LENGTH> shown{};
    std::size_t size = 0;
    std::size_t bytes_taken = 0;
};

ShownCharacter show_first(std::string_view text, TerminalCharset charset);

// Writes bytes that came from outside to out, a piece at a time (out.put),
// so that none of them can act on a terminal, and text in the terminal's
// character set still reads as text. What could act is written as \xHH, each
// byte of it; a backslash is written as \\, so that the escapes can be
// undone. Escaped are:
//   in every character set: C0 controls and DEL;
//   UTF8: C1 controls (U+0080 to U+009F), the bidirectional embedding,
//     override and isolate controls (U+202A to U+202E, U+2066 to U+2069),
//     which can reorder what a line appears to say, and every byte that is
//     not part of a complete, valid sequence;
//   ASCII: every byte from 0x80;
//   EIGHT_BIT: the bytes 0x80 to 0x9F, C1 controls in ISO 8859.
// Everything else is written as it stands.
template <typename Sink>
void write_terminal_safe(std::string_view text, TerminalCharset charset, Sink& out)
{
    while (!text.empty()) {
        const ShownCharacter shown = show_first(text, charset);
        out.put(shown.text());
        text.remove_prefix(shown.taken());
    }
}
