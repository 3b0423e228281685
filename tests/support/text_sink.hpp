#pragma once

#include "output.hpp"

#include <string>
#include <string_view>

// Gathers what is put into it as text, for a test to read.
struct TextSink final : ByteSink {
    void put(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};
