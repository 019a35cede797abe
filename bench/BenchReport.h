// The results as a table for people and as one JSON document for scripts, both from one
// measurement, its ratios and its provenance.
#pragma once

#include "BenchOptions.h"
#include "BenchProvenance.h"
#include "BenchRun.h"

#include <string>

namespace Tmpl
{

struct BenchReportInput
{
    const BenchOptions& options;
    const BenchMeasurement& measurement;
    const std::vector<BenchRatio>& ratios;
    const BenchProvenance& provenance;
    uint32_t cpusUsable;
    const char* simd;
};

std::string BenchTable(const BenchReportInput& input);
std::string BenchJson(const BenchReportInput& input);

// text as a JSON string, quotes included: quote, backslash and control characters escaped,
// bytes that are not UTF-8 replaced by U+FFFD, so the document stays valid JSON.
std::string JsonString(const std::string& text);

} // namespace Tmpl
