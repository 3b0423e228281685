// Feeds arbitrary bytes, as a description, through the terminal escaping in
// each character set, and checks that nothing that could act on a terminal
// gets through and that the escapes can be undone.

#include "terminal_text.hpp"
#include "text_sink.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// These bounds repeat constants that are private to src/terminal_text.cpp, so a change to what the
// writer escapes has to be made here as well.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr char32_t FIRST_NON_ASCII = 0x80;
constexpr char32_t LAST_C1 = 0x9F;
constexpr char32_t FIRST_SURROGATE = 0xD800;
constexpr char32_t LAST_SURROGATE = 0xDFFF;
constexpr char32_t LAST_CHARACTER = 0x10FFFF;
constexpr char32_t FIRST_BIDI_EMBEDDING = 0x202A;
constexpr char32_t LAST_BIDI_EMBEDDING = 0x202E;
constexpr char32_t FIRST_BIDI_ISOLATE = 0x2066;
constexpr char32_t LAST_BIDI_ISOLATE = 0x2069;

// Both ends count: 0x9F is within FIRST_NON_ASCII to LAST_C1, 0xA0 is not.
bool within(char32_t code, char32_t first, char32_t last)
{
    return code >= first && code <= last;
}

// Aborting is what makes a broken rule visible to the fuzzer, as a crash on the input that broke
// it.
void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

std::string escaped(std::string_view text, TerminalCharset charset)
{
    TextSink shown;
    write_terminal_safe(text, charset, shown);
    return shown.text();
}

// Takes upper case only, as the writer's digits are 0-9 and A-F: 'B' gives 11, while 'b' gives
// nothing and so makes unescaped fail.
std::optional<unsigned int> hex_digit(char c)
{
    constexpr unsigned int ten = 10;
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned int>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned int>(c - 'A') + ten;
    }
    return std::nullopt;
}

// Undoes \xHH and \\; any other backslash is not an escape the writer makes.
std::optional<std::string> unescaped(std::string_view shown)
{
    constexpr unsigned int hex_base = 16;
    constexpr std::size_t escape_length = 4; // \xHH
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            bytes += shown[i];
            continue;
        }
        // Tested before \x, and both backslashes are consumed, so that text which itself looked
        // like an escape survives: the input \x41 is shown as \\x41 and comes back as those four
        // characters, not as 'A'.
        if (shown.substr(i, 2) == "\\\\") {
            bytes += '\\';
            ++i;
            continue;
        }
        // The length test keeps the two digit reads below inside the text. A lone backslash at the
        // end fails the first test, since substr stops at the end.
        if (shown.substr(i, 2) != "\\x" || shown.size() - i < escape_length) {
            return std::nullopt;
        }
        const std::optional<unsigned int> high = hex_digit(shown[i + 2]);
        const std::optional<unsigned int> low = hex_digit(shown[i + 3]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes += static_cast<char>((*high * hex_base) + *low);
        // Skips three of the four characters; the loop's own step skips the last.
        i += escape_length - 1;
    }
    return bytes;
}

// Decodes UTF-8 the long way, from the count of leading one bits, to check
// the writer's own decoder: each character, or nothing if the text is not
// strictly valid (no overlong forms, surrogates or values past U+10FFFF).
std::optional<std::u32string> decode_strictly(std::string_view text)
{
    constexpr unsigned int top_bit = 0x80;
    constexpr unsigned int continuation_mask = 0xC0;
    constexpr unsigned int payload_bits = 6;
    constexpr unsigned int payload_mask = 0x3F;
    constexpr unsigned int byte_mask = 0xFF;
    constexpr std::size_t longest = 4;
    // The smallest character that needs each length; less is an overlong form.
    constexpr std::array<char32_t, longest + 1> smallest{0, 0, 0x80, 0x800, 0x10000};

    std::u32string characters;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned int lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Stops at five at the latest, which is already too long: 0xE2 (1110 0010) gives 3, 0x41
        // gives 0 and 0xFF gives 5.
        while (length <= longest && ((lead << length) & top_bit) != 0) {
            ++length;
        }
        if (length == 0) {
            characters += static_cast<char32_t>(lead);
            ++i;
            continue;
        }
        // A single leading one is a continuation byte with no lead before it; the last test
        // refuses a sequence that the end of the text cuts off.
        if (length == 1 || length > longest || i + length > text.size()) {
            return std::nullopt;
        }
        // Drops the length bits and the zero after them. For E2 82 AC the mask is 0x0F, which
        // leaves 2; the loop then makes 0x82 and finally 0x20AC.
        char32_t code = lead & (byte_mask >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned int byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & continuation_mask) != top_bit) {
                return std::nullopt;
            }
            code = (code << payload_bits) | (byte & payload_mask);
        }
        // C0 80 decodes to 0, below the 0x80 that two bytes are for, and is refused here.
        if (code < smallest.at(length) || code > LAST_CHARACTER || within(code, FIRST_SURROGATE, LAST_SURROGATE)) {
            return std::nullopt;
        }
        characters += code;
        i += length;
    }
    return characters;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(data, data + size);
    for (const TerminalCharset charset : {TerminalCharset::UTF8, TerminalCharset::ASCII, TerminalCharset::EIGHT_BIT}) {
        const std::string shown = escaped(input, charset);
        for (const char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            // Holds in every character set, line ends included: a newline in the input has to come
            // out as \x0A.
            require(byte >= FIRST_PRINTABLE && byte != DELETE);
            require(charset != TerminalCharset::ASCII || byte < FIRST_NON_ASCII);
            // Asked of bytes only for EIGHT_BIT, where 0x80 to 0x9F are controls themselves. In
            // UTF-8 the same values are ordinary continuation bytes, so there the decoded
            // characters are checked instead.
            require(charset != TerminalCharset::EIGHT_BIT || !within(byte, FIRST_NON_ASCII, LAST_C1));
        }
        if (charset == TerminalCharset::UTF8) {
            const std::optional<std::u32string> characters = decode_strictly(shown);
            require(characters.has_value());
            // The fallback is never used, since the check above has already aborted when there is
            // no value.
            for (const char32_t code : characters.value_or(std::u32string())) {
                require(!within(code, FIRST_NON_ASCII, LAST_C1));
                require(!within(code, FIRST_BIDI_EMBEDDING, LAST_BIDI_EMBEDDING));
                require(!within(code, FIRST_BIDI_ISOLATE, LAST_BIDI_ISOLATE));
            }
        }
        // An empty optional equals no string, so an escape that cannot be undone fails here just
        // as a wrong byte does.
        require(unescaped(shown) == input);
    }
    return 0;
}
