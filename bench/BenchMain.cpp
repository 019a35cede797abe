// voxelbench-bench: runs the culling workload without a window, times Update of each
// logic variant, and checks that all of them cull the same voxels. Owns nothing beyond
// the run: the scene, the logics and one vertex buffer for reading the flags back.
#include "logic/Light.h"
#include "logic/LogicDOD.h"
#include "logic/LogicOOP.h"
#include "logic/LogicPruned.h"
#include "logic/Scene.h"
#include "logic/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Tmpl;

const char* const Usage =
    "usage: voxelbench-bench [--scene small|medium|large|1|2|3 | --scale S] [--angle DEG | --origin X,Y,Z] "
    "[--logic ood|dod|both|pruned|all] [--repeat N] [--threads COUNT] [--json]";

// The scene scales the benchmark accepts; the named sizes are 1.0, 1.4 and 1.8.
constexpr float MinScale = 0.25f;
constexpr float MaxScale = 3.0f;

// Exit code when standard output could not take the results.
constexpr int WriteFailed = 3;

struct Options
{
    SceneSize scene = SceneSize::Small;
    float scale = 1.0f;
    bool sceneGiven = false;
    bool scaleGiven = false;
    Vec3 origin = {1000.0f, 10.0f, 0.0f};
    bool originGiven = false;
    bool angleGiven = false;
    bool runOOP = true;
    bool runDOD = true;
    bool runPruned = false;
    uint64_t repeat = 5;
    uint32_t threads = 1;
    bool json = false;
};

enum class Variant
{
    ObjectOriented,
    DataOrientedScalar,
    DataOriented,
    Pruned,
};

// One instance of each design, sharing the scene.
struct Logics
{
    LogicOOP& oop;
    LogicDOD& dod;
    LogicPruned& pruned;
};

struct Result
{
    const char* name;
    uint64_t bytesPerVoxel = 0;
    uint64_t culled = 0;
    uint64_t hash = 0;
    std::vector<uint8_t> flags;
    double medianUs = 0.0;
    double minUs = 0.0;
    double nsPerPair = 0.0;
    uint64_t tests = 0; // slab tests per Update
};

bool ParseFloat(const char* text, float& value)
{
    char* end = nullptr;
    const float parsed = std::strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool ParseUnsigned(const char* text, uint64_t& value)
{
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

bool ParseOrigin(const char* text, Vec3& origin)
{
    std::string parts[3];
    int part = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c != ',')
            parts[part] += *c;
        else if (++part > 2)
            return false;
    }
    return part == 2 && ParseFloat(parts[0].c_str(), origin.x) && ParseFloat(parts[1].c_str(), origin.y) &&
           ParseFloat(parts[2].c_str(), origin.z);
}

bool ParseLogic(const std::string& text, Options& options)
{
    options.runOOP = text == "ood" || text == "both" || text == "all";
    options.runDOD = text == "dod" || text == "both" || text == "all";
    options.runPruned = text == "pruned" || text == "all";
    return options.runOOP || options.runDOD || options.runPruned;
}

int BadArgument(const std::string& message)
{
    std::fprintf(stderr, "voxelbench-bench: %s\n%s\n", message.c_str(), Usage);
    return 2;
}

// Returns -1 when the options are good, otherwise the exit code.
int ParseArguments(int argc, char** argv, Options& options)
{
    for (int k = 1; k < argc; ++k)
    {
        const std::string name = argv[k];
        if (name == "--json")
        {
            options.json = true;
            continue;
        }
        if (name == "--help" || name == "-h")
        {
            std::printf("%s\n", Usage);
            return 0;
        }
        const bool takesValue = name == "--scene" || name == "--scale" || name == "--angle" ||
                                name == "--origin" || name == "--logic" || name == "--repeat" ||
                                name == "--threads";
        if (!takesValue)
            return BadArgument("unknown argument '" + name + "'");
        if (k + 1 >= argc)
            return BadArgument("missing value for " + name);
        const char* value = argv[++k];
        const std::string bad = "bad value for " + name + ": '" + value + "'";
        uint64_t number = 0;
        float angle = 0.0f;
        if (name == "--scene")
        {
            if (!ParseSceneSize(value, options.scene))
                return BadArgument(bad);
            options.sceneGiven = true;
        }
        if (name == "--scale")
        {
            if (!ParseFloat(value, options.scale) ||
                !(options.scale >= MinScale && options.scale <= MaxScale))
                return BadArgument(bad + " (from 0.25 to 3.0)");
            options.scaleGiven = true;
        }
        if (name == "--logic" && !ParseLogic(value, options))
            return BadArgument(bad);
        if (name == "--angle")
        {
            if (!ParseFloat(value, angle))
                return BadArgument(bad);
            options.origin = LightPosition(angle);
            options.angleGiven = true;
        }
        if (name == "--origin")
        {
            if (!ParseOrigin(value, options.origin))
                return BadArgument(bad);
            options.originGiven = true;
        }
        if (name == "--repeat")
        {
            if (!ParseUnsigned(value, number) || number == 0 || number > 1000000)
                return BadArgument(bad);
            options.repeat = number;
        }
        if (name == "--threads")
        {
            if (!ParseUnsigned(value, number) || number > MaxThreadCount)
                return BadArgument(bad);
            options.threads = static_cast<uint32_t>(number);
        }
    }
    if (options.angleGiven && options.originGiven)
        return BadArgument("--angle and --origin exclude each other");
    if (options.sceneGiven && options.scaleGiven)
        return BadArgument("--scene and --scale exclude each other");
    if (!options.scaleGiven)
        options.scale = SceneScale(options.scene);
    return -1;
}

// The named size generated at this scale, or "custom".
const char* SceneName(float scale)
{
    if (scale == SceneScale(SceneSize::Small))
        return "small";
    if (scale == SceneScale(SceneSize::Medium))
        return "medium";
    if (scale == SceneScale(SceneSize::Large))
        return "large";
    return "custom";
}

// The shortest text that reads back as the same float ("1.4", not "1.39999998").
std::string ShortestText(float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    return std::string(text, end);
}

// What the inner loop streams per box it tests: ood walks the voxel objects, dod and
// dod-scalar one float of each position array (x, y, z), pruned a cell entry (the box's six
// offsets and its index).
uint64_t BytesPerVoxel(Variant variant)
{
    switch (variant)
    {
    case Variant::ObjectOriented:
        return sizeof(VoxelObject);
    case Variant::DataOrientedScalar:
    case Variant::DataOriented:
        return 3 * sizeof(float);
    case Variant::Pruned:
        return 6 * sizeof(float) + sizeof(int32_t);
    }
    return 0;
}

// Culled flags as the renderer would see them: red points are culled voxels.
std::vector<uint8_t> ReadFlags(Logic& logic, uint64_t voxelCount, std::vector<VoxelVertex>& buffer)
{
    Settings display;
    display.culling = true;
    display.showCulledState = true;
    const uint64_t written = logic.FillVertices(display, buffer.data());
    std::vector<uint8_t> flags(voxelCount, 0);
    for (uint64_t k = 0; k < written && k < voxelCount; ++k)
        flags[k] = buffer[k].color == CulledColor ? 1 : 0;
    return flags;
}

uint64_t HashFlags(const std::vector<uint8_t>& flags)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t flag : flags)
    {
        hash ^= flag;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t RunOnce(Variant variant, const Logics& logics, const Settings& settings, const Vec3& origin)
{
    switch (variant)
    {
    case Variant::ObjectOriented:
        return logics.oop.Update(settings, origin);
    case Variant::DataOrientedScalar:
        return logics.dod.UpdateScalar(settings, origin);
    case Variant::Pruned:
        return logics.pruned.Update(settings, origin);
    default:
        return logics.dod.Update(settings, origin);
    }
}

Logic& LogicOf(Variant variant, const Logics& logics)
{
    switch (variant)
    {
    case Variant::ObjectOriented:
        return logics.oop;
    case Variant::Pruned:
        return logics.pruned;
    default:
        return logics.dod;
    }
}

Result Measure(Variant variant, const char* name, const Logics& logics, const Settings& settings,
               const Options& options, uint64_t voxelCount, std::vector<VoxelVertex>& buffer)
{
    Result result;
    result.name = name;
    result.bytesPerVoxel = BytesPerVoxel(variant);
    // A logic's first Update of a scene allocates and starts its threads, which no later
    // frame pays again, so it runs once untimed.
    RunOnce(variant, logics, settings, options.origin);
    std::vector<double> times;
    for (uint64_t r = 0; r < options.repeat; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        result.culled = RunOnce(variant, logics, settings, options.origin);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    result.medianUs = times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) * 0.5;
    result.minUs = times.front();
    const double pairs = static_cast<double>(voxelCount) * static_cast<double>(voxelCount);
    result.nsPerPair = pairs > 0.0 ? result.medianUs * 1000.0 / pairs : 0.0;
    result.tests = variant == Variant::Pruned ? logics.pruned.TestCount() : voxelCount * voxelCount;
    result.flags = ReadFlags(LogicOf(variant, logics), voxelCount, buffer);
    result.hash = HashFlags(result.flags);
    return result;
}

double Ratio(double numerator, double denominator)
{
    return denominator > 0.0 ? numerator / denominator : 0.0;
}

const Result* Find(const std::vector<Result>& results, const char* name)
{
    for (const Result& result : results)
        if (std::strcmp(result.name, name) == 0)
            return &result;
    return nullptr;
}

struct Summary
{
    bool identical = true;
    double ratio = 0.0;         // ood over dod
    double ratioScalar = 0.0;   // ood over dod-scalar
    double simdSpeedup = 0.0;   // dod-scalar over dod
    double prunedSpeedup = 0.0; // dod over pruned
    double threadSpeedup = 0.0;
};

void PrintJson(const Options& options, uint64_t voxelCount, uint32_t threads,
               const std::vector<Result>& results, const Summary& summary)
{
    std::printf("{\"scene\": \"%s\", \"scale\": %s, \"voxels\": %" PRIu64 ", \"pairs\": %" PRIu64
                ", \"origin\": [%.9g, %.9g, %.9g], \"threads\": %u, \"results\": [",
                SceneName(options.scale), ShortestText(options.scale).c_str(), voxelCount,
                voxelCount * voxelCount, options.origin.x, options.origin.y, options.origin.z, threads);
    for (size_t k = 0; k < results.size(); ++k)
    {
        const Result& r = results[k];
        std::printf("%s{\"logic\": \"%s\", \"culled\": %" PRIu64 ", \"hash\": \"%016" PRIx64
                    "\", \"median_us\": %.1f, \"min_us\": %.1f, \"ns_per_pair\": %.4f, \"tests\": %" PRIu64
                    ", \"bytes_per_voxel\": %" PRIu64 "}",
                    k ? ", " : "", r.name, r.culled, r.hash, r.medianUs, r.minUs, r.nsPerPair, r.tests,
                    r.bytesPerVoxel);
    }
    std::printf("]");
    if (options.runOOP && options.runDOD)
        std::printf(", \"identical\": %s, \"ratio\": %.3f, \"ratio_scalar\": %.3f",
                    summary.identical ? "true" : "false", summary.ratio, summary.ratioScalar);
    std::printf(", \"simd\": \"%s\"", LogicDOD::SimdTargetName());
    if (options.runDOD)
        std::printf(", \"simd_speedup\": %.3f", summary.simdSpeedup);
    if (summary.prunedSpeedup > 0.0)
        std::printf(", \"pruned_speedup\": %.3f", summary.prunedSpeedup);
    if (summary.threadSpeedup > 0.0)
        std::printf(", \"thread_speedup\": %.3f", summary.threadSpeedup);
    std::printf("}\n");
}

void PrintTable(const Options& options, uint64_t voxelCount, uint32_t threads,
                const std::vector<Result>& results, const Summary& summary)
{
    std::printf("scene %s, scale %s, %" PRIu64 " voxels, %" PRIu64
                " pairs, origin (%g, %g, %g), %u thread%s, SIMD %s\n",
                SceneName(options.scale), ShortestText(options.scale).c_str(), voxelCount,
                voxelCount * voxelCount, options.origin.x, options.origin.y, options.origin.z, threads,
                threads == 1 ? "" : "s", LogicDOD::SimdTargetName());
    std::printf("%-12s %8s  %-16s %12s %12s %11s %12s\n", "logic", "culled", "hash", "median_us", "min_us",
                "ns/pair", "tests");
    for (const Result& r : results)
        std::printf("%-12s %8" PRIu64 "  %016" PRIx64 " %12.1f %12.1f %11.4f %12" PRIu64 "\n", r.name,
                    r.culled, r.hash, r.medianUs, r.minUs, r.nsPerPair, r.tests);
    if (results.size() > 1)
        std::printf("identical: %s\n", summary.identical ? "yes" : "NO");
    if (options.runOOP && options.runDOD)
        std::printf("ratio ood/dod: %.2f   ood/dod-scalar: %.2f\n", summary.ratio, summary.ratioScalar);
    if (options.runDOD)
        std::printf("speedup dod-scalar/dod (SIMD): %.2f\n", summary.simdSpeedup);
    if (summary.prunedSpeedup > 0.0)
        std::printf("speedup dod/pruned: %.2f\n", summary.prunedSpeedup);
    if (summary.threadSpeedup > 0.0)
        std::printf("speedup dod %u threads over 1: %.2f (%.2f per thread)\n", threads, summary.threadSpeedup,
                    summary.threadSpeedup / threads);
}

// Results that never reached standard output (a full disk, /dev/full, a closed descriptor)
// must not end like a run: they get their own exit code.
int CheckedExit(int code)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    std::fprintf(stderr, "voxelbench-bench: the results could not be written to standard output\n");
    return WriteFailed;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = ParseArguments(argc, argv, options);
    if (parsed >= 0)
        return CheckedExit(parsed);

    Settings settings;
    settings.threadCount = options.threads;
    const uint32_t threads = WorkerPool::ResolveThreadCount(options.threads);
    const std::vector<Voxel> voxels = BuildScene(options.scale, settings.voxelHalfSize);
    if (voxels.size() > MaxVoxels)
    {
        std::fprintf(stderr,
                     "voxelbench-bench: scale %s gives %zu voxels, above the %" PRIu64 " a logic holds\n",
                     ShortestText(options.scale).c_str(), voxels.size(), MaxVoxels);
        return CheckedExit(2);
    }
    const auto oop = std::make_unique<LogicOOP>();
    const auto dod = std::make_unique<LogicDOD>();
    const auto pruned = std::make_unique<LogicPruned>();
    oop->Initialize(settings, voxels);
    dod->Initialize(settings, voxels);
    pruned->Initialize(settings, voxels);
    const Logics logics = {*oop, *dod, *pruned};
    std::vector<VoxelVertex> buffer(MaxVoxels);

    std::vector<Result> results;
    if (options.runOOP)
        results.push_back(
            Measure(Variant::ObjectOriented, "ood", logics, settings, options, voxels.size(), buffer));
    if (options.runDOD)
    {
        results.push_back(Measure(Variant::DataOrientedScalar, "dod-scalar", logics, settings, options,
                                  voxels.size(), buffer));
        results.push_back(
            Measure(Variant::DataOriented, "dod", logics, settings, options, voxels.size(), buffer));
    }
    if (options.runPruned)
        results.push_back(
            Measure(Variant::Pruned, "pruned", logics, settings, options, voxels.size(), buffer));

    Summary summary;
    for (const Result& r : results)
        summary.identical =
            summary.identical && r.flags == results.front().flags && r.culled == results.front().culled;
    const Result* ood = Find(results, "ood");
    const Result* scalar = Find(results, "dod-scalar");
    const Result* simd = Find(results, "dod");
    if (ood && simd)
    {
        summary.ratio = Ratio(ood->medianUs, simd->medianUs);
        summary.ratioScalar = Ratio(ood->medianUs, scalar->medianUs);
    }
    if (simd)
        summary.simdSpeedup = Ratio(scalar->medianUs, simd->medianUs);
    const Result* prunedResult = Find(results, "pruned");
    if (simd && prunedResult)
        summary.prunedSpeedup = Ratio(simd->medianUs, prunedResult->medianUs);
    if (simd && threads > 1)
    {
        Settings single = settings;
        single.threadCount = 1;
        const Result one =
            Measure(Variant::DataOriented, "dod", logics, single, options, voxels.size(), buffer);
        summary.identical = summary.identical && one.flags == simd->flags;
        summary.threadSpeedup = Ratio(one.medianUs, simd->medianUs);
    }

    if (options.json)
        PrintJson(options, voxels.size(), threads, results, summary);
    else
        PrintTable(options, voxels.size(), threads, results, summary);
    return CheckedExit(summary.identical ? 0 : 1);
}
