#include "terminal_text.hpp"

#include <array>
#include <cstddef>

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
        {0xC2, 0xDF, 0x80, 0xBF, 2},
        {0xE0, 0xE0, 0xA0, 0xBF, 3}, // no overlong forms
        {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, // no surrogates
        {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, // no overlong forms
        {0xF1, 0xF3, 0x80, 0xBF, 4},
        {0xF4, 0xF4, 0x80, 0x8F, 4}, // nothing past U+10FFFF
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
        return {form.length, code};
    }
    return {};
}

void write_byte(unsigned char byte, bool escaped, ByteSink& out)
{
    constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
    constexpr unsigned int DIGIT_BITS = 4;
    constexpr unsigned int LOW_DIGIT = 0xF;
    if (escaped) {
        const std::array<char, 4> escape{'\\', 'x', HEX_DIGITS[byte >> DIGIT_BITS], HEX_DIGITS[byte & LOW_DIGIT]};
        out.put({escape.data(), escape.size()});
    } else {
        const char raw = static_cast<char>(byte);
        out.put({&raw, 1});
    }
}

// Writes the character at the start of text, or its first byte where that
// does not begin a character, and returns how many bytes it took.
std::size_t write_one(std::string_view text, TerminalCharset charset, ByteSink& out)
{
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte == '\\') {
        out.put("\\\\");
        return 1;
    }
    if (byte < FIRST_NON_ASCII) {
        write_byte(byte, is_c0_or_delete(byte), out);
        return 1;
    }
    switch (charset) {
    case TerminalCharset::ASCII:
        write_byte(byte, true, out);
        return 1;
    case TerminalCharset::EIGHT_BIT:
        write_byte(byte, byte <= LAST_C1, out);
        return 1;
    case TerminalCharset::UTF8:
        break;
    }
    const Utf8Sequence sequence = decode_utf8(text);
    if (sequence.length == 0) {
        // Not a sequence, or one cut off: this byte alone is escaped, and the
        // ones after it are looked at afresh.
        write_byte(byte, true, out);
        return 1;
    }
    const bool escaped = is_c1(sequence.code) || is_bidi_control(sequence.code);
    for (const char c : text.substr(0, sequence.length)) {
        write_byte(static_cast<unsigned char>(c), escaped, out);
    }
    return sequence.length;
}

} // namespace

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

void write_terminal_safe(std::string_view text, TerminalCharset charset, ByteSink& out)
{
    while (!text.empty()) {
        text.remove_prefix(write_one(text, charset, out));
    }
}
