// The benchmark's text for scripts: one valid JSON document, its strings escaped so that any
// processor name or flag stays one valid string, the run's time in ISO 8601 UTC, and the warm figure kept
// apart from the cold rounds in the JSON and the table.
#include <gtest/gtest.h>

#include "BenchProvenance.h"
#include "BenchReport.h"
#include "BenchVariants.h"

#include <algorithm>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace Tmpl
{
namespace
{

TEST(BenchJson, StringsEscapeQuotesBackslashesControlCharactersAndBadBytes)
{
    const struct
    {
        std::string text;
        std::string json;
    } cases[] = {
        {"AMD EPYC", "\"AMD EPYC\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\build", "\"C:\\\\build\""},
        {"two\nlines\ttab", "\"two\\nlines\\ttab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f", "\"\\u001f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        // Bytes that are not UTF-8 would make the whole document unreadable.
        {"caf\xc3", "\"caf\xef\xbf\xbd\""},
        {"\xff model", "\"\xef\xbf\xbd model\""},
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
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsoUtcTime(c.seconds), c.text);
    }
}

// One dod result whose back-to-back Updates are far quicker than its rounds.
BenchMeasurement ColdAndWarm()
{
    BenchMeasurement measurement;
    measurement.voxelCount = 100;
    VariantMeasurement dod;
    dod.variant = static_cast<size_t>(FindBenchVariant("dod"));
    dod.buildUs = {7.0, 8.0, 9.0};
    dod.updateUs = {300.0, 100.0, 200.0};
    dod.warmUs = {40.0, 60.0, 20.0};
    measurement.results.push_back(dod);
    return measurement;
}

TEST(BenchReport, WarmUsIsTheMedianOfTheBackToBackUpdates)
{
    BenchOptions options;
    options.repeat = 3;
    const BenchMeasurement measurement = ColdAndWarm();
    const std::vector<BenchRatio> ratios;
    const BenchProvenance provenance;
    const BenchReportInput input = {options, measurement, ratios, provenance, 4, "AVX3"};

    const std::string json = BenchJson(input);
    EXPECT_NE(json.find("\"median_us\": 200.0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"warm_us\": 40.0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"warm_rounds_us\": [40.0, 60.0, 20.0]"), std::string::npos) << json;

    // The table's warm_us column holds the warm median beside the cold ones.
    std::istringstream table(BenchTable(input));
    std::string line;
    std::getline(table, line);
    std::getline(table, line);
    std::istringstream headings(line);
    std::vector<std::string> header;
    for (std::string word; headings >> word;)
        header.push_back(word);
    std::getline(table, line);
    std::istringstream values(line);
    std::vector<std::string> row;
    for (std::string word; values >> word;)
        row.push_back(word);
    ASSERT_EQ(row.size(), header.size()) << line;
    const auto column = [&](const std::string& name)
    {
        const auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? "no " + name : row[static_cast<size_t>(at - header.begin())];
    };
    EXPECT_EQ(column("median_us"), "200.0");
    EXPECT_EQ(column("warm_us"), "40.0");
}

// The hand-written document is one valid JSON object whose fields hold the measurement, also
// when the machine's words hold quotes, control characters and bytes that are not UTF-8.
TEST(BenchJson, DocumentParsesWithItsFields)
{
    BenchOptions options;
    options.repeat = 3;
    const BenchMeasurement measurement = ColdAndWarm();
    const std::vector<BenchRatio> ratios;
    BenchProvenance provenance;
    provenance.cpuModel = "\"Fast\" \xff CPU\n";
    provenance.caches = {{"L1d", 49152}};
    const BenchReportInput input = {options, measurement, ratios, provenance, 4, "AVX3"};

    const nlohmann::json json = nlohmann::json::parse(BenchJson(input), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << BenchJson(input);
    EXPECT_EQ(json.value("voxels", 0), 100);
    EXPECT_EQ(json.value("cpus_usable", 0), 4);
    EXPECT_EQ(json.value("simd", ""), "AVX3");
    EXPECT_EQ(json.value("cpu_model", ""), "\"Fast\" \xef\xbf\xbd CPU\n");
    EXPECT_EQ(json["caches"].value("L1d", 0), 49152);
    ASSERT_EQ(json["results"].size(), 1u);
    const nlohmann::json& dod = json["results"][0];
    EXPECT_EQ(dod.value("logic", ""), "dod");
    EXPECT_EQ(dod.value("median_us", 0.0), 200.0);
    EXPECT_EQ(dod.value("warm_us", 0.0), 40.0);
    EXPECT_EQ(dod["rounds_us"], nlohmann::json::parse("[300.0, 100.0, 200.0]"));
    EXPECT_EQ(dod.value("bytes_per_voxel", 0), 3 * sizeof(float));
}

} // namespace
} // namespace Tmpl
