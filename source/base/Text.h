// The UTF-8 library's conversions as whole strings: UTF-8 <-> UTF-16 for the system calls
// that take wide text, and the lower case of command-line words. Any error gives "".
#pragma once

#include <string>

namespace Tmpl
{

// "" for a null input, an unpaired surrogate anywhere, or an empty input.
std::string ToUtf8(const char16_t* wide);
// Bytes that are not UTF-8 become U+FFFD; a null input gives "".
std::u16string ToWide(const std::string& text);
std::u16string ToWide(const char* text);
// "" for a null input or an error of the lower-casing.
std::string ToLowerUtf8(const char* text);

} // namespace Tmpl
