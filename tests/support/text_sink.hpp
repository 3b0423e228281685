#pragma once

#include <string>
#include <string_view>

// Gathers what is put into it as text, for a test to read.
class TextSink {
public:
    void put(std::string_view bytes) { gathered.append(bytes); }
    [[nodiscard]] const std::string& text() const { return gathered; }

private:
    std::string gathered;
};
