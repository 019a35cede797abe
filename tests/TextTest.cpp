// The string conversions: UTF-16 to UTF-8 and back with their error rules, and the lower
// case of command-line words.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/Text.h"

namespace Tmpl
{
namespace
{

// Runs small tables of inputs through ToUtf8, ToWide and ToLowerUtf8 and compares each whole
// result. The two directions treat bad input differently: an unpaired surrogate empties the entire
// UTF-8 result, while a bad byte becomes U+FFFD and the text around it survives. A null pointer
// gives an empty string in all three.
struct ToUtf8Case
{
    const char* name;
    std::u16string wide;
    std::string expected;
};

TEST(ToUtf8, ConvertsOrGivesEmptyOnBadUnits)
{
    // The split literals end a hex escape: \xD83D followed directly by b would be read as one
    // longer escape.
    const ToUtf8Case cases[] = {
        {"ascii", u"Voxelbench", "Voxelbench"},
        {"accented", u"caf\u00E9", "caf\xC3\xA9"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate",
         u"a\xD83D"
         u"b",
         ""},
        {"unpaired low surrogate", u"\xDE00", ""},
        {"empty", u"", ""},
    };
    for (const ToUtf8Case& test : cases)
        EXPECT_EQ(ToUtf8(test.wide.c_str()), test.expected) << test.name;
    EXPECT_EQ(ToUtf8(nullptr), "");
}

struct ToWideCase
{
    const char* name;
    std::string text;
    std::u16string expected;
};

TEST(ToWide, ConvertsAndReplacesBadBytes)
{
    const ToWideCase cases[] = {
        {"ascii", "Voxelbench", u"Voxelbench"},
        {"accented", "caf\xC3\xA9", u"caf\u00E9"},
        {"outside the BMP", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"invalid bytes",
         "a\x80"
         "b\xC3",
         u"a\xFFFD"
         u"b\xFFFD"},
        {"empty", "", u""},
    };
    for (const ToWideCase& test : cases)
    {
        EXPECT_EQ(ToWide(test.text), test.expected) << test.name;
        // The pointer form must agree with the string form; no row holds an embedded NUL, so both
        // see the same text.
        EXPECT_EQ(ToWide(test.text.c_str()), test.expected) << test.name;
    }
    // The cast picks the pointer form explicitly.
    EXPECT_EQ(ToWide(static_cast<const char*>(nullptr)), u"");
}

TEST(ToLowerUtf8, LowerCasesCommandLineWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"-HELP", "-help"},
        {"-Scene", "-scene"},
        {"LARGE", "large"},
        {"\xC3\x80"
         "B",
         "\xC3\xA0"
         "b"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(ToLowerUtf8(input), expected) << input;
    EXPECT_EQ(ToLowerUtf8(nullptr), "");
}

} // namespace
} // namespace Tmpl
