// The string forms of the UTF-8 library's conversions: measure, size the result, convert.
#include "base/Text.h"

#include "base/Utf8.h"

namespace Tmpl
{

std::string ToUtf8(const char16_t* wide)
{
    if (!wide)
        return {};
    size_t length = 0;
    while (wide[length])
        ++length;
    int32_t errors = TextOk;
    // The library counts in bytes, hence two per UTF-16 unit. The first call has no target and
    // only measures.
    const size_t size = EncodeUtf8FromWide(wide, length * 2, nullptr, 0, &errors);
    if (size == 0 || errors != TextOk)
        return {};
    std::string result(size, '\0');
    EncodeUtf8FromWide(wide, length * 2, result.data(), size, &errors);
    return result;
}

std::u16string ToWide(const std::string& text)
{
    // The library reports an empty input as invalid data, so it is settled here.
    if (text.empty())
        return {};
    int32_t errors = TextOk;
    const size_t size = DecodeUtf8ToWide(text.data(), text.size(), nullptr, 0, &errors);
    if (size == 0 || errors != TextOk)
        return {};
    // The measured size is in bytes and the string counts units: "A" measures 2 and needs one
    // unit.
    std::u16string result(size / 2, u'\0');
    DecodeUtf8ToWide(text.data(), text.size(), result.data(), size, &errors);
    return result;
}

std::u16string ToWide(const char* text)
{
    return text ? ToWide(std::string(text)) : std::u16string();
}

std::string ToLowerUtf8(const char* text)
{
    if (!text)
        return {};
    const std::string input(text);
    int32_t errors = TextOk;
    // Measured separately because a lower-case form can take a different number of bytes than the
    // original.
    const size_t size = LowerCaseUtf8(input.data(), input.size(), nullptr, 0, &errors);
    // An empty input also ends here, since the conversion reports it as an error.
    if (size == 0 || errors != TextOk)
        return {};
    std::string result(size, '\0');
    LowerCaseUtf8(input.data(), input.size(), result.data(), size, &errors);
    return result;
}

} // namespace Tmpl
