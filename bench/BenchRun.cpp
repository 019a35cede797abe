// Running the variants: one logic each, builds and Updates in rotated rounds, the flags
// read back as the renderer would see them.
#include "BenchRun.h"

#include "BenchVariants.h"
#include "logic/WorkerPool.h"

#include <chrono>
#include <memory>

namespace Tmpl
{

namespace
{

struct Entry
{
    size_t variant;
    Settings settings;
    std::unique_ptr<Logic> logic;
};

template <typename F> double TimeUs(F&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(stop - start).count();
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

// The variant whose thread speedup is measured: dod when it runs, else the first one.
size_t ReferenceVariant(const std::vector<size_t>& selected)
{
    const int dod = FindBenchVariant("dod");
    for (const size_t variant : selected)
        if (static_cast<int>(variant) == dod)
            return variant;
    return selected.front();
}

std::vector<Entry> MakeEntries(const BenchOptions& options, uint32_t threads)
{
    std::vector<Entry> entries;
    Settings settings;
    settings.threadCount = options.threads;
    for (const size_t variant : options.variants)
        entries.push_back({variant, settings, BenchVariants()[variant].make()});
    if (threads > 1)
    {
        Settings single = settings;
        single.threadCount = 1;
        const size_t reference = ReferenceVariant(options.variants);
        entries.push_back({reference, single, BenchVariants()[reference].make()});
    }
    return entries;
}

} // namespace

uint64_t PairCount(uint64_t voxelCount)
{
    return voxelCount * voxelCount;
}

bool MeasureVariants(const BenchOptions& options, const std::vector<Voxel>& voxels,
                     BenchMeasurement& measurement, std::string& error)
{
    measurement = BenchMeasurement();
    measurement.voxelCount = voxels.size();
    measurement.threads = WorkerPool::ResolveThreadCount(options.threads);
    std::vector<Entry> entries = MakeEntries(options, measurement.threads);

    bool built = true;
    const auto builds = RunRounds(
        entries.size(), options.repeat,
        [&](size_t k)
        {
            Entry& entry = entries[k];
            return TimeUs([&] { built = entry.logic->Initialize(entry.settings, voxels) && built; });
        });
    if (!built)
    {
        error = "a logic refused the scene of " + std::to_string(voxels.size()) + " voxels";
        return false;
    }
    // A logic's first Update of a scene allocates and starts its threads, which no later
    // frame pays again, so it runs once untimed.
    std::vector<uint64_t> culled(entries.size(), 0);
    for (Entry& entry : entries)
        BenchVariants()[entry.variant].update(*entry.logic, entry.settings, options.origin);
    const auto updates = RunRounds(
        entries.size(), options.repeat,
        [&](size_t k)
        {
            Entry& entry = entries[k];
            const BenchVariant& variant = BenchVariants()[entry.variant];
            return TimeUs([&] { culled[k] = variant.update(*entry.logic, entry.settings, options.origin); });
        });

    std::vector<VoxelVertex> buffer(MaxVoxels);
    for (size_t k = 0; k < entries.size(); ++k)
    {
        VariantMeasurement result;
        result.variant = entries[k].variant;
        result.threads = entries[k].settings.threadCount == 1 ? 1 : measurement.threads;
        result.buildUs = builds[k];
        result.updateUs = updates[k];
        result.culled = culled[k];
        result.tests = BenchVariants()[result.variant].tests(*entries[k].logic, voxels.size());
        result.flags = ReadFlags(*entries[k].logic, voxels.size(), buffer);
        result.hash = HashFlags(result.flags);
        const VariantMeasurement& first = measurement.results.empty() ? result : measurement.results.front();
        measurement.identical =
            measurement.identical && result.flags == first.flags && result.culled == first.culled;
        if (k < options.variants.size())
            measurement.results.push_back(std::move(result));
        else
            measurement.threadReference = std::move(result);
    }
    return true;
}

namespace
{

const VariantMeasurement* FindResult(const BenchMeasurement& measurement, const char* name)
{
    for (const VariantMeasurement& result : measurement.results)
        if (BenchVariants()[result.variant].name == std::string(name))
            return &result;
    return nullptr;
}

} // namespace

std::vector<BenchRatio> ComputeRatios(const BenchMeasurement& measurement)
{
    const struct
    {
        const char* numerator;
        const char* denominator;
        const char* key;
    } pairs[] = {
        {"ood", "dod", "ratio"},
        {"ood", "dod-scalar", "ratio_scalar"},
        {"dod-scalar", "dod", "simd_speedup"},
        {"dod", "pruned", "pruned_speedup"},
    };
    std::vector<BenchRatio> ratios;
    for (const auto& pair : pairs)
    {
        const VariantMeasurement* numerator = FindResult(measurement, pair.numerator);
        const VariantMeasurement* denominator = FindResult(measurement, pair.denominator);
        if (numerator == nullptr || denominator == nullptr)
            continue;
        BenchRatio ratio;
        ratio.name = std::string(pair.numerator) + "/" + pair.denominator;
        ratio.key = pair.key;
        ratio.numerator = pair.numerator;
        ratio.denominator = pair.denominator;
        ratio.perRound = PerRoundRatios(numerator->updateUs, denominator->updateUs);
        ratio.spread = SpreadOf(ratio.perRound);
        ratios.push_back(std::move(ratio));
    }
    if (const auto& reference = measurement.threadReference)
    {
        const char* name = BenchVariants()[reference->variant].name;
        const VariantMeasurement* threaded = FindResult(measurement, name);
        BenchRatio ratio;
        ratio.name = std::string(name) + " 1 thread/" + std::to_string(measurement.threads) + " threads";
        ratio.key = "thread_speedup";
        ratio.numerator = name;
        ratio.denominator = name;
        ratio.perRound = PerRoundRatios(reference->updateUs, threaded->updateUs);
        ratio.spread = SpreadOf(ratio.perRound);
        ratios.push_back(std::move(ratio));
    }
    return ratios;
}

} // namespace Tmpl
