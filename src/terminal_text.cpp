#include "terminal_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char FIRST_NON_ASCII = 0x80;
constexpr unsigned char LAST_C1 = 0x9F;

constexpr char32_t FIRST_BIDI_EMBEDDING = 0x202A; // LRE, RLE, PDF, LRO, RLO
constexpr char32_t LAST_BIDI_EMBEDDING = 0x202E;
constexpr char32_t FIRST_BIDI_ISOLATE = 0x2066; // LRI, RLI, FSI, PDI
constexpr char32_t LAST_BIDI_ISOLATE = 0x2069;

bool is_c0_or_delete(unsigned char byte)
{
    return byte < FIRST_PRINTABLE || byte == DELETE;
}

bool is_c1(char32_t code)
{
    return code >= FIRST_NON_ASCII && code <= LAST_C1;
}

bool is_bidi_control(char32_t code)
{
    return (code >= FIRST_BIDI_EMBEDDING && code <= LAST_BIDI_EMBEDDING) ||
           (code >= FIRST_BIDI_ISOLATE && code <= LAST_BIDI_ISOLATE);
}

// One UTF-8 sequence at the start of some bytes: its length, or 0 if it is
// not complete and valid, and the character it encodes.
struct Utf8Sequence {
    std::size_t length = 0;
    char32_t code = 0;
};

// The strict form: no overlong encodings, no surrogates, nothing above
// U+10FFFF. The lead byte fixes the length and the range of the second byte.
Utf8Sequence decode_utf8(std::string_view bytes)
{
    struct Lead {
        unsigned char first, last;               // lead bytes of this form
        unsigned char second_first, second_last; // the second byte's range
        std::size_t length;
    };
    static constexpr std::array<Lead, 8> forms{{
        {.first = 0xC2, .last = 0xDF, .second_first = 0x80, .second_last = 0xBF, .length = 2},
        {.first = 0xE0, .last = 0xE0, .second_first = 0xA0, .second_last = 0xBF, .length = 3}, // no overlong forms
        {.first = 0xE1, .last = 0xEC, .second_first = 0x80, .second_last = 0xBF, .length = 3},
        {.first = 0xED, .last = 0xED, .second_first = 0x80, .second_last = 0x9F, .length = 3}, // no surrogates
        {.first = 0xEE, .last = 0xEF, .second_first = 0x80, .second_last = 0xBF, .length = 3},
        {.first = 0xF0, .last = 0xF0, .second_first = 0x90, .second_last = 0xBF, .length = 4}, // no overlong forms
        {.first = 0xF1, .last = 0xF3, .second_first = 0x80, .second_last = 0xBF, .length = 4},
        {.first = 0xF4, .last = 0xF4, .second_first = 0x80, .second_last = 0x8F, .length = 4}, // nothing past U+10FFFF
    }};
    constexpr unsigned char FIRST_CONTINUATION = 0x80;
    constexpr unsigned char LAST_CONTINUATION = 0xBF;
    constexpr unsigned int CONTINUATION_BITS = 6;
    constexpr unsigned char CONTINUATION_PAYLOAD = 0x3F;
    constexpr unsigned int SEVEN_BITS = 0x7F;

    const auto lead = static_cast<unsigned char>(bytes.front());
    for (const Lead& form : forms) {
        if (lead < form.first || lead > form.last) {
            continue;
        }
        if (bytes.size() < form.length) {
            return {};
        }
        // The lead keeps 7 - length bits of the character.
        char32_t code = lead & (SEVEN_BITS >> form.length);
        for (std::size_t i = 1; i < form.length; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            const unsigned char first = i == 1 ? form.second_first : FIRST_CONTINUATION;
            const unsigned char last = i == 1 ? form.second_last : LAST_CONTINUATION;
            if (byte < first || byte > last) {
                return {};
            }
            code = (code << CONTINUATION_BITS) | (byte & CONTINUATION_PAYLOAD);
        }
        return {.length = form.length, .code = code};
    }
    return {};
}

// One byte of the text, shown as itself or as \xHH.
void show_byte(unsigned char byte, bool escaped, ShownCharacter& shown)
{
    constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
    constexpr unsigned int DIGIT_BITS = 4;
    constexpr unsigned int LOW_DIGIT = 0xF;
    const std::array<char, ShownCharacter::ESCAPE_LENGTH> escape{'\\', 'x', HEX_DIGITS[byte >> DIGIT_BITS],
                                                                 HEX_DIGITS[byte & LOW_DIGIT]};
    const char raw = static_cast<char>(byte);
    shown.add(escaped ? std::string_view(escape.data(), escape.size()) : std::string_view(&raw, 1));
}

} // namespace

void ShownCharacter::add(std::string_view piece)
{
    std::ranges::copy(piece, shown.begin() + static_cast<std::ptrdiff_t>(size));
    size += piece.size();
    ++bytes_taken;
}

ShownCharacter show_first(std::string_view text, TerminalCharset charset)
{
    ShownCharacter shown;
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte == '\\') {
        shown.add("\\\\");
        return shown;
    }
    if (byte < FIRST_NON_ASCII) {
        show_byte(byte, is_c0_or_delete(byte), shown);
        return shown;
    }
    switch (charset) {
    case TerminalCharset::ASCII:
        show_byte(byte, true, shown);
        return shown;
    case TerminalCharset::EIGHT_BIT:
        show_byte(byte, byte <= LAST_C1, shown);
        return shown;
    case TerminalCharset::UTF8:
        break;
    }
    const Utf8Sequence sequence = decode_utf8(text);
    if (sequence.length == 0) {
        // Not a sequence, or one cut off: this byte alone is escaped, and the
        // ones after it are looked at afresh.
        show_byte(byte, true, shown);
        return shown;
    }
    const bool escaped = is_c1(sequence.code) || is_bidi_control(sequence.code);
    for (std::size_t i = 0; i < sequence.length; ++i) {
        show_byte(static_cast<unsigned char>(text[i]), escaped, shown);
    }
    return shown;
}

TerminalCharset charset_of_codeset(std::string_view codeset, std::size_t max_character_bytes)
{
    if (codeset == "UTF-8") {
        return TerminalCharset::UTF8;
    }
    // ANSI_X3.4-1968 is glibc's name for the set of the C and POSIX locales.
    if (codeset == "ANSI_X3.4-1968" || max_character_bytes > 1) {
        return TerminalCharset::ASCII;
    }
    return TerminalCharset::EIGHT_BIT;
}
