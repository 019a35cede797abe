// One line at a time into the text, through a stack buffer cleared before each line.
#include "TextLines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Tmpl
{

void TextLines::AppendLine(const char* format, ...)
{
    char buffer[LineBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (!text.empty())
        text += '\n';
    text += buffer;
}

} // namespace Tmpl
