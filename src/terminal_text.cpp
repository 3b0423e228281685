#include "terminal_text.hpp"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char FIRST_C1 = 0x80;
constexpr unsigned char LAST_C1 = 0x9F;

bool acts_on_terminal(unsigned char byte)
{
    return byte < FIRST_PRINTABLE || byte == DELETE || (byte >= FIRST_C1 && byte <= LAST_C1);
}

} // namespace

void write_terminal_safe(std::string_view text, std::FILE* out)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (acts_on_terminal(byte)) {
            std::fprintf(out, "\\x%02X", static_cast<unsigned int>(byte));
        } else if (c == '\\') {
            std::fputs("\\\\", out);
        } else {
            std::putc(c, out);
        }
    }
}
