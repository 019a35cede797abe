// The benchmark's text for scripts: strings in its JSON escaped so that any processor name
// or flag stays one valid string, and the run's time in ISO 8601 UTC.
#include <gtest/gtest.h>

#include "BenchProvenance.h"
#include "BenchReport.h"

#include <string>

namespace Tmpl
{
namespace
{

TEST(BenchJson, StringsEscapeQuotesBackslashesAndControlCharacters)
{
    const struct
    {
        std::string text;
        std::string json;
    } cases[] = {
        {"AMD EPYC", "\"AMD EPYC\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\build", "\"C:\\\\build\""},
        {"two\nlines\ttab", "\"two\\u000alines\\u0009tab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f", "\"\\u001f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(BenchProvenance, TimesAreIsoUtc)
{
    const struct
    {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1798761599, "2026-12-31T23:59:59Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoUtcTime(c.seconds), c.text);
}

} // namespace
} // namespace Tmpl
