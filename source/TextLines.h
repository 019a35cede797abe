// Text built line by line, printf-style, through one fixed stack buffer per line, so nothing
// allocates beyond the growth of the text itself. The overlay and the detail panel build
// their texts with it; the storage stays allocated from frame to frame.
#pragma once

#include <cstddef>
#include <string>

namespace Tmpl
{

class TextLines
{
public:
    static constexpr size_t LineBufferSize = 1024;

    // One line formatted printf-style, cut at 1023 bytes, after a line feed unless first.
    void AppendLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void Clear() { text.clear(); }
    const std::string& GetText() const { return text; }

private:
    std::string text;
};

} // namespace Tmpl
