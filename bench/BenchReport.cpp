// Formatting the results: the table's columns and the JSON document's fields. The field
// names are what scripts/report and scripts/compare read.
#include "BenchReport.h"

#include "BenchVariants.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace Tmpl
{

namespace
{

std::string Format(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return length < 0 ? std::string() : std::string(text, std::min<size_t>(length, sizeof(text) - 1));
}

std::string SizeText(uint64_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

double NsPerPair(double us, uint64_t voxelCount)
{
    const double pairs = static_cast<double>(PairCount(voxelCount));
    return pairs > 0.0 ? us * 1000.0 / pairs : 0.0;
}

std::string ThreadsText(uint32_t threads)
{
    return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

std::string TableRow(const std::string& name, const VariantMeasurement& r, uint64_t voxelCount)
{
    const Spread build = SpreadOf(r.buildUs);
    const Spread update = SpreadOf(r.updateUs);
    const Spread warm = SpreadOf(r.warmUs);
    const Spread woken = SpreadOf(r.wokenUs);
    return Format("%-12s %8" PRIu64 "  %016" PRIx64
                  " %10.1f %11.1f %11.1f %11.1f %11.1f %11.1f %11.1f %9.4f %12" PRIu64 "  %s\n",
                  name.c_str(), r.culled, r.hash, build.median, r.firstUpdateUs, update.min, update.median,
                  update.p90, warm.median, woken.median, NsPerPair(update.median, voxelCount), r.tests,
                  r.path.empty() ? "-" : r.path.c_str());
}

std::string JsonNumbers(const std::vector<double>& values, const char* format)
{
    std::string text = "[";
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + Format(format, values[k]);
    return text + "]";
}

// The fields of one measured variant, without braces.
std::string JsonVariant(const VariantMeasurement& r, uint64_t voxelCount)
{
    const BenchVariant& variant = BenchVariants()[r.variant];
    const Spread build = SpreadOf(r.buildUs);
    const Spread update = SpreadOf(r.updateUs);
    const Spread warm = SpreadOf(r.warmUs);
    const Spread woken = SpreadOf(r.wokenUs);
    return Format("\"logic\": \"%s\", \"threads\": %u, \"culled\": %" PRIu64 ", \"hash\": \"%016" PRIx64
                  "\", \"repeat\": %" PRIu64 ", \"min_us\": %.1f, \"median_us\": %.1f, \"p90_us\": %.1f, "
                  "\"warm_us\": %.1f, \"woken_us\": %.1f, \"ns_per_pair\": %.4f, \"tests\": %" PRIu64
                  ", \"bytes_per_voxel\": %" PRIu64
                  ", \"build_us\": %.1f, \"build_min_us\": %.1f, \"first_update_us\": %.1f, ",
                  variant.name, r.threads, r.culled, r.hash, update.count, update.min, update.median,
                  update.p90, warm.median, woken.median, NsPerPair(update.median, voxelCount), r.tests,
                  variant.bytesPerVoxel, build.median, build.min, r.firstUpdateUs) +
           "\"rounds_us\": " + JsonNumbers(r.updateUs, "%.1f") +
           ", \"warm_rounds_us\": " + JsonNumbers(r.warmUs, "%.1f") +
           ", \"woken_rounds_us\": " + JsonNumbers(r.wokenUs, "%.1f") +
           ", \"build_rounds_us\": " + JsonNumbers(r.buildUs, "%.1f") +
           (r.path.empty() ? std::string() : ", \"path\": " + JsonString(r.path)) +
           ", \"description\": " + JsonString(variant.description);
}

std::string JsonProvenance(const BenchReportInput& input)
{
    const BenchProvenance& p = input.provenance;
    std::string caches = "{";
    for (size_t k = 0; k < p.caches.size(); ++k)
        caches += (k ? ", " : "") + JsonString(p.caches[k].first) + Format(": %" PRIu64, p.caches[k].second);
    caches += "}";
    return "\"time\": " + JsonString(p.time) + ", \"commit\": " + JsonString(p.commit) +
           ", \"commit_dirty\": " + (p.commitDirty ? "true" : "false") +
           ", \"compiler\": " + JsonString(p.compiler) + ", \"build_type\": " + JsonString(p.buildType) +
           ", \"build_flags\": " + JsonString(p.buildFlags) +
           ", \"compiled_for\": " + JsonString(p.compiledFor) + ", \"cpu_model\": " + JsonString(p.cpuModel) +
           ", \"caches\": " + caches + ", \"simd\": " + JsonString(input.simd);
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            quoted += Format("\\u%04x", static_cast<unsigned>(c));
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string BenchTable(const BenchReportInput& input)
{
    const BenchOptions& options = input.options;
    const BenchMeasurement& m = input.measurement;
    std::string text = Format(
        "scene %s, scale %s, %" PRIu64 " voxels, %" PRIu64
        " pairs, origin (%g, %g, %g), %s (%u CPUs usable), SIMD %s, %" PRIu64 " round%s",
        SceneName(options.scale), ShortestText(options.scale).c_str(), m.voxelCount, PairCount(m.voxelCount),
        options.origin.x, options.origin.y, options.origin.z, ThreadsText(m.threads).c_str(),
        input.cpusUsable, input.simd, options.repeat, options.repeat == 1 ? "" : "s");
    if (options.jitter > 0.0f)
        text += ", jitter " + ShortestText(options.jitter);
    text += "\n";
    text += Format("%-12s %8s  %-16s %10s %11s %11s %11s %11s %11s %11s %9s %12s  %s\n", "logic", "culled",
                   "hash", "build_us", "first_us", "min_us", "median_us", "p90_us", "warm_us", "woken_us",
                   "ns/pair", "tests", "path");
    for (const VariantMeasurement& r : m.results)
        text += TableRow(BenchVariants()[r.variant].name, r, m.voxelCount);
    if (m.threadReference)
        text += TableRow(std::string(BenchVariants()[m.threadReference->variant].name) + "@1",
                         *m.threadReference, m.voxelCount);
    if (m.results.size() > 1 || m.threadReference)
        text += std::string("identical: ") + (m.identical ? "yes" : "NO") + "\n";
    for (const BenchRatio& ratio : input.ratios)
        text += Format("%s: %.2f (rounds %.2f to %.2f)\n", ratio.name.c_str(), ratio.spread.median,
                       ratio.spread.min, ratio.spread.max);
    const BenchProvenance& p = input.provenance;
    std::string caches;
    for (const auto& [name, bytes] : p.caches)
        caches += ", " + name + " " + SizeText(bytes);
    text += "built from " + p.commit + (p.commitDirty ? " with changes" : "") + " by " + p.compiler + ", " +
            p.buildType + " " + p.buildFlags + ", for " + p.compiledFor + "\n";
    text += "ran on " + p.cpuModel + caches + ", at " + p.time + "\n";
    return text;
}

std::string BenchJson(const BenchReportInput& input)
{
    const BenchOptions& options = input.options;
    const BenchMeasurement& m = input.measurement;
    std::string json = Format(
        "{\"scene\": \"%s\", \"scale\": %s, \"voxels\": %" PRIu64 ", \"pairs\": %" PRIu64
        ", \"origin\": [%.9g, %.9g, %.9g], \"jitter\": %s, \"threads\": %u, \"threads_asked\": %u, "
        "\"cpus_usable\": %u, \"repeat\": %" PRIu64 ", ",
        SceneName(options.scale), ShortestText(options.scale).c_str(), m.voxelCount, PairCount(m.voxelCount),
        options.origin.x, options.origin.y, options.origin.z, ShortestText(options.jitter).c_str(), m.threads,
        m.threadsAsked, input.cpusUsable, options.repeat);
    json += JsonProvenance(input) + ", \"results\": [";
    for (size_t k = 0; k < m.results.size(); ++k)
        json += (k ? ", {" : "{") + JsonVariant(m.results[k], m.voxelCount) + "}";
    json += "]";
    json += std::string(", \"identical\": ") + (m.identical ? "true" : "false");
    if (m.threadReference)
        json += ", \"thread_reference\": {" + JsonVariant(*m.threadReference, m.voxelCount) + "}";
    json += ", \"ratios\": [";
    for (size_t k = 0; k < input.ratios.size(); ++k)
    {
        const BenchRatio& r = input.ratios[k];
        json += (k ? ", {" : "{") +
                Format("\"name\": %s, \"key\": \"%s\", \"numerator\": \"%s\", "
                       "\"denominator\": \"%s\", \"median\": %.3f, \"min\": %.3f, \"max\": %.3f, ",
                       JsonString(r.name).c_str(), r.key.c_str(), r.numerator.c_str(), r.denominator.c_str(),
                       r.spread.median, r.spread.min, r.spread.max) +
                "\"rounds\": " + JsonNumbers(r.perRound, "%.3f") + "}";
    }
    json += "]";
    for (const BenchRatio& r : input.ratios)
        json += Format(", \"%s\": %.3f", r.key.c_str(), r.spread.median);
    return json + "}\n";
}

} // namespace Tmpl
