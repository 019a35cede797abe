// Formatting the results: the table's columns and the JSON document's fields. The field
// names are what scripts/report and scripts/compare read. The numbers are written by hand, in
// the fixed decimals the report prints as they stand; nlohmann-json writes the strings.
#include "BenchReport.h"

#include "BenchVariants.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace Tmpl
{

namespace
{

// printf into a string of at most 511 characters; anything longer is cut. The lists that grow with
// the rounds are therefore joined with + outside it. As with printf, each argument must match its
// conversion, so a uint64_t needs PRIu64 and a std::string its c_str().
std::string Format(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text would have had, 600 for a text cut at 511, so the
    // length is capped before the buffer is read. A negative result is a formatting error and
    // gives an empty string.
    return length < 0 ? std::string() : std::string(text, std::min<size_t>(length, sizeof(text) - 1));
}

// Uses a larger unit only when it divides the size evenly, so nothing is rounded: 1048576 is "1
// MiB", 1572864 is "1536 KiB" and 1500 is "1500 B".
std::string SizeText(uint64_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

// 250 us over 1000000 pairs is 0.25 ns. Without pairs the result is 0, since a division by zero
// would put inf or nan into the JSON, which has no such numbers.
double NsPerPair(double us, uint64_t voxelCount)
{
    const double pairs = static_cast<double>(PairCount(voxelCount));
    return pairs > 0.0 ? us * 1000.0 / pairs : 0.0;
}

std::string ThreadsText(uint32_t threads)
{
    return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// The widths here repeat those of the heading line in BenchTable; change both together or the
// columns drift apart. The hash is padded with zeros to 16 digits, so equal hashes look equal.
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

// format holds one conversion for a double and is applied to each value; no values give "[]".
std::string JsonNumbers(const std::vector<double>& values, const char* format)
{
    std::string text = "[";
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + Format(format, values[k]);
    return text + "]";
}

// Apart from JsonNumbers because an integer passed to a double's conversion is undefined behavior.
// The format may bring quotes: hashes are written as strings, since a reader that keeps numbers as
// doubles holds only 53 bits exactly.
std::string JsonIntegers(const std::vector<uint64_t>& values, const char* format)
{
    std::string text = "[";
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + Format(format, values[k]);
    return text + "]";
}

// Nine significant digits are enough to read back the same float.
std::string JsonPoint(const Vec3& point)
{
    return Format("[%.9g, %.9g, %.9g]", point.x, point.y, point.z);
}

// Each origin of the rounds with what the first variant culled there (every variant culled
// the same when the run is identical).
std::string JsonOrigins(const BenchMeasurement& m)
{
    std::string text = "[";
    for (size_t k = 0; k < m.origins.size(); ++k)
    {
        const BenchOrigin& origin = m.origins[k];
        text += k ? ", {" : "{";
        // A point given with --origin has no angle, so the field is left out rather than written
        // as 0.
        if (origin.onOrbit)
            text += "\"angle\": " + ShortestText(origin.angle) + ", ";
        text += "\"origin\": " + JsonPoint(origin.point);
        // Where there is no measurement the two fields are left out. The one bound covers both
        // lists, so originHashes must be as long as originCulled.
        if (!m.results.empty() && k < m.results.front().originCulled.size())
            text += Format(", \"culled\": %" PRIu64 ", \"hash\": \"%016" PRIx64 "\"",
                           m.results.front().originCulled[k], m.results.front().originHashes[k]);
        text += "}";
    }
    return text + "]";
}

// Where the rounds put the light, for the table's first line.
std::string OriginsText(const BenchOptions& options, const BenchMeasurement& m)
{
    // Eight origins read "the orbit, 8 origins 45 degrees apart"; a single point is given by its
    // coordinates.
    if (options.Pinned() || m.origins.size() == 1)
    {
        const Vec3& point = m.origins.empty() ? options.origin : m.origins.front().point;
        return Format("origin (%g, %g, %g)", point.x, point.y, point.z);
    }
    return Format("the orbit, %zu origins %g degrees apart", m.origins.size(), 360.0 / m.origins.size());
}

// The fields of one measured variant, without braces.
std::string JsonVariant(const VariantMeasurement& r, uint64_t voxelCount)
{
    // r.variant is an index into the variant table, so that table must keep its order between
    // measuring and reporting.
    const BenchVariant& variant = BenchVariants()[r.variant];
    const Spread build = SpreadOf(r.buildUs);
    const Spread update = SpreadOf(r.updateUs);
    const Spread warm = SpreadOf(r.warmUs);
    const Spread woken = SpreadOf(r.wokenUs);
    // The formatted part ends in a comma for the fields appended after it. "repeat" comes from the
    // measured Updates, not from the options. The logic's name goes between quotes unescaped, so
    // names in the table must hold no quote or backslash; the description, step and path go
    // through JsonString. An empty path leaves its field out, where the table prints "-".
    return Format("\"logic\": \"%s\", \"threads\": %u, \"culled\": %" PRIu64 ", \"hash\": \"%016" PRIx64
                  "\", \"repeat\": %" PRIu64 ", \"min_us\": %.1f, \"median_us\": %.1f, \"p90_us\": %.1f, "
                  "\"warm_us\": %.1f, \"woken_us\": %.1f, \"ns_per_pair\": %.4f, \"tests\": %" PRIu64
                  ", \"bytes_per_voxel\": %" PRIu64
                  ", \"build_us\": %.1f, \"build_min_us\": %.1f, \"first_update_us\": %.1f, ",
                  variant.name, r.threads, r.culled, r.hash, update.count, update.min, update.median,
                  update.p90, warm.median, woken.median, NsPerPair(update.median, voxelCount), r.tests,
                  variant.bytesPerVoxel, build.median, build.min, r.firstUpdateUs) +
           "\"origin_culled\": " + JsonIntegers(r.originCulled, "%" PRIu64) +
           ", \"origin_hashes\": " + JsonIntegers(r.originHashes, "\"%016" PRIx64 "\"") +
           ", \"rounds_us\": " + JsonNumbers(r.updateUs, "%.1f") +
           ", \"warm_rounds_us\": " + JsonNumbers(r.warmUs, "%.1f") +
           ", \"woken_rounds_us\": " + JsonNumbers(r.wokenUs, "%.1f") +
           ", \"build_rounds_us\": " + JsonNumbers(r.buildUs, "%.1f") +
           (r.path.empty() ? std::string() : ", \"path\": " + JsonString(r.path)) +
           ", \"description\": " + JsonString(variant.description) +
           ", \"step\": " + JsonString(variant.step);
}

// Returns bare fields without braces, so they land at the top level of the document. Compiler
// names and build flags can contain quotes, hence JsonString for each text.
std::string JsonProvenance(const BenchReportInput& input)
{
    const BenchProvenance& p = input.provenance;
    // An object keyed by cache name, such as {"L1d": 32768}, or {} when no caches could be read.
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

// What the first variant culled at each origin, when there are several.
std::string OriginTable(const BenchMeasurement& m)
{
    // With a single origin the rows of the main table already hold its count and hash.
    if (m.origins.size() < 2 || m.results.empty())
        return std::string();
    const VariantMeasurement& first = m.results.front();
    std::string text = Format("%-8s %10s %10s %10s %8s  %s\n", "angle", "x", "y", "z", "culled", "hash");
    for (size_t k = 0; k < m.origins.size() && k < first.originCulled.size(); ++k)
    {
        const BenchOrigin& origin = m.origins[k];
        // The temporary string from ShortestText lives until the whole statement ends, so its
        // c_str() is still valid while Format copies it.
        text += Format("%-8s %10.2f %10.2f %10.2f %8" PRIu64 "  %016" PRIx64 "\n",
                       origin.onOrbit ? ShortestText(origin.angle).c_str() : "-", origin.point.x,
                       origin.point.y, origin.point.z, first.originCulled[k], first.originHashes[k]);
    }
    return text;
}

} // namespace

// The result includes its surrounding quotes, so callers add none. Bytes that are not valid UTF-8
// become the replacement character; by default dump would throw on them and the report would be
// lost.
std::string JsonString(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds the text from top to bottom: the run's settings, a row for each variant, the origins, the
// verdict, the ratios and last where the build and the machine came from.
std::string BenchTable(const BenchReportInput& input)
{
    const BenchOptions& options = input.options;
    const BenchMeasurement& m = input.measurement;
    std::string text =
        Format("scene %s, scale %s, %" PRIu64 " voxels, %" PRIu64
               " pairs, %s, %s (%u CPUs usable), SIMD %s, %" PRIu64 " round%s",
               SceneName(options.scale), ShortestText(options.scale).c_str(), m.voxelCount,
               PairCount(m.voxelCount), OriginsText(options, m).c_str(), ThreadsText(m.threads).c_str(),
               input.cpusUsable, input.simd, options.repeat, options.repeat == 1 ? "" : "s");
    // The same condition under which Run moves the voxels, so the word appears only when they were
    // moved.
    if (options.jitter > 0.0f)
        text += ", jitter " + ShortestText(options.jitter);
    text += ", caches evicted before each timed Update (" + SizeText(m.evictionBytes) + " written)\n";
    text += Format("%-12s %8s  %-16s %10s %11s %11s %11s %11s %11s %11s %9s %12s  %s\n", "logic", "culled",
                   "hash", "build_us", "first_us", "min_us", "median_us", "p90_us", "warm_us", "woken_us",
                   "ns/pair", "tests", "path");
    for (const VariantMeasurement& r : m.results)
        text += TableRow(BenchVariants()[r.variant].name, r, m.voxelCount);
    // The suffix "@1" keeps this row apart from the row of the same variant among the results.
    if (m.threadReference)
        text += TableRow(std::string(BenchVariants()[m.threadReference->variant].name) + "@1",
                         *m.threadReference, m.voxelCount);
    text += OriginTable(m);
    // One measurement alone has nothing to agree with, so the line is left out; the JSON writes
    // "identical" in either case.
    if (m.results.size() > 1 || m.threadReference)
        text += std::string("identical: ") + (m.identical ? "yes" : "NO") +
                (m.origins.size() > 1 ? " at every origin" : "") + "\n";
    for (const BenchRatio& ratio : input.ratios)
        text += Format("%s: %.2f (rounds %.2f to %.2f)\n", ratio.name.c_str(), ratio.spread.median,
                       ratio.spread.min, ratio.spread.max);
    const BenchProvenance& p = input.provenance;
    std::string caches;
    // Each cache brings its own leading comma, so an empty list leaves no stray one between the
    // processor and the time.
    for (const auto& [name, bytes] : p.caches)
        caches += ", " + name + " " + SizeText(bytes);
    text += "built from " + p.commit + (p.commitDirty ? " with changes" : "") + " by " + p.compiler + ", " +
            p.buildType + " " + p.buildFlags + ", for " + p.compiledFor + "\n";
    text += "ran on " + p.cpuModel + caches + ", at " + p.time + "\n";
    return text;
}

// Joins the document piece by piece on a single line. The commas are part of the pieces, some at
// the front and some at the end, so a field added or moved has to keep exactly one between
// neighbors.
std::string BenchJson(const BenchReportInput& input)
{
    const BenchOptions& options = input.options;
    const BenchMeasurement& m = input.measurement;
    // The scale stands unquoted as a JSON number, which works because ParseFloat lets only finite
    // values through.
    std::string json = Format(
        "{\"scene\": \"%s\", \"scale\": %s, \"voxels\": %" PRIu64 ", \"pairs\": %" PRIu64 ", ",
        SceneName(options.scale), ShortestText(options.scale).c_str(), m.voxelCount, PairCount(m.voxelCount));
    // A pinned point is also "origin", as before there were origins.
    if (options.Pinned())
        json += "\"origin\": " + JsonPoint(options.origin) + ", ";
    json += "\"orbit\": " + std::string(options.Pinned() ? "false" : "true") +
            ", \"origins\": " + JsonOrigins(m) +
            Format(", \"eviction_bytes\": %" PRIu64 ", ", m.evictionBytes);
    // "threads" is what ran and "threads_asked" what was requested, so a reader can tell when they
    // differ.
    json += Format(
        "\"jitter\": %s, \"threads\": %u, \"threads_asked\": %u, \"cpus_usable\": %u, \"repeat\": %" PRIu64
        ", ",
        ShortestText(options.jitter).c_str(), m.threads, m.threadsAsked, input.cpusUsable, options.repeat);
    json += JsonProvenance(input) + ", \"results\": [";
    // JsonVariant returns bare fields, so the braces are added here, and again for
    // "thread_reference" below.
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
        // The name is free text and arrives quoted from JsonString, so its %s has no quotes around
        // it. The key, numerator and denominator are quoted here without escaping and must hold no
        // quote or backslash.
        json += (k ? ", {" : "{") +
                Format("\"name\": %s, \"key\": \"%s\", \"numerator\": \"%s\", "
                       "\"denominator\": \"%s\", \"median\": %.3f, \"min\": %.3f, \"max\": %.3f, ",
                       JsonString(r.name).c_str(), r.key.c_str(), r.numerator.c_str(), r.denominator.c_str(),
                       r.spread.median, r.spread.min, r.spread.max) +
                "\"rounds\": " + JsonNumbers(r.perRound, "%.3f") + "}";
    }
    json += "]";
    // Each median is repeated at the top level under its ratio's key, so a script can read it
    // without searching the list. A key must therefore differ from the other keys and from the
    // document's own field names.
    for (const BenchRatio& r : input.ratios)
        json += Format(", \"%s\": %.3f", r.key.c_str(), r.spread.median);
    return json + "}\n";
}

} // namespace Tmpl
