#pragma once

#include <cstdio>
#include <string_view>

// Writes bytes that came from outside so that none of them can act on a
// terminal: C0 controls, DEL and C1 controls are written as \xHH, and a
// backslash as \\ so that the escapes stay unambiguous. Every other byte is
// written as it stands.
void write_terminal_safe(std::string_view text, std::FILE* out);
