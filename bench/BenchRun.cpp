// Running the variants: one logic each, builds and Updates in rotated rounds, the flags
// read back as the renderer would see them.
#include "BenchRun.h"

#include "BenchProgress.h"

#include "BenchVariants.h"
#include "base/Assert.h"
#include "base/Utils.h"
#include "logic/WorkerPool.h"

#include <algorithm>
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

// One logic per selected variant on the lent pool, and the reference variant once more on
// the calling thread alone when the pool has more.
std::vector<Entry> MakeEntries(const BenchOptions& options, WorkerPool& workers)
{
    std::vector<Entry> entries;
    Settings settings;
    settings.threadCount = workers.ThreadCount();
    for (const size_t variant : options.variants)
    {
        VOXEL_ASSERT(variant < BenchVariants().size(), "options name variants of the table");
        entries.push_back({variant, settings, BenchVariants()[variant].make()});
        entries.back().logic->LendWorkers(&workers);
    }
    if (workers.ThreadCount() > 1)
    {
        Settings single = settings;
        single.threadCount = 1;
        const size_t reference = ReferenceVariant(options.variants);
        entries.push_back({reference, single, BenchVariants()[reference].make()});
    }
    return entries;
}

} // namespace

[[gnu::noinline]] uint64_t RoundUpdate(const BenchVariant& variant, Logic& logic, const Settings& settings,
                                       const Vec3& origin)
{
    return variant.update(logic, settings, origin);
}

uint64_t PairCount(uint64_t voxelCount)
{
    return voxelCount * voxelCount;
}

namespace
{

// Every entry's Initialize, timed round by round; false when one refused the scene.
bool TimeBuilds(std::vector<Entry>& entries, const std::vector<Voxel>& voxels, uint64_t rounds,
                std::vector<std::vector<double>>& times)
{
    bool built = true;
    times = RunRounds(entries.size(), rounds,
                      [&](size_t k)
                      {
                          Entry& entry = entries[k];
                          return TimeUs(
                              [&] { built = entry.logic->Initialize(entry.settings, voxels) && built; });
                      });
    return built;
}

// Every entry's Update, timed round by round after one run each outside the rounds: a
// logic's first Update of a scene allocates, which no later frame pays again, so its time is
// kept apart (first).
std::vector<std::vector<double>> TimeUpdates(std::vector<Entry>& entries, const Vec3& origin, uint64_t rounds,
                                             std::vector<uint64_t>& culled, std::vector<double>& first)
{
    first.clear();
    for (Entry& entry : entries)
        first.push_back(
            TimeUs([&] { BenchVariants()[entry.variant].update(*entry.logic, entry.settings, origin); }));
    culled.assign(entries.size(), 0);
    // A long run (the object-oriented design on a large scale) says how far it is.
    BenchProgress progress(first, rounds, stderr, StandardErrorIsTerminal());
    size_t runs = 0;
    return RunRounds(entries.size(), rounds,
                     [&](size_t k)
                     {
                         Entry& entry = entries[k];
                         const BenchVariant& variant = BenchVariants()[entry.variant];
                         const double us = TimeUs(
                             [&] { culled[k] = RoundUpdate(variant, *entry.logic, entry.settings, origin); });
                         if (++runs % entries.size() == 0)
                             progress.RoundDone();
                         return us;
                     });
}

// The rounds once more, each Update told to the pool just before it as the program tells it
// at a frame's start: its workers are awake when the Update begins.
std::vector<std::vector<double>> TimeWokenUpdates(std::vector<Entry>& entries, WorkerPool& workers,
                                                  const Vec3& origin, uint64_t rounds)
{
    return RunRounds(entries.size(), rounds,
                     [&](size_t k)
                     {
                         Entry& entry = entries[k];
                         const BenchVariant& variant = BenchVariants()[entry.variant];
                         if (entry.logic->Workers())
                             workers.ExpectWork();
                         return TimeUs([&] { RoundUpdate(variant, *entry.logic, entry.settings, origin); });
                     });
}

// Every entry's Update run rounds times in a row once the rounds are over: what the Update
// costs with its own data still in the caches, as no frame of the program sees it.
std::vector<std::vector<double>> TimeWarmUpdates(std::vector<Entry>& entries, const Vec3& origin,
                                                 uint64_t rounds)
{
    std::vector<std::vector<double>> times(entries.size());
    for (size_t k = 0; k < entries.size(); ++k)
    {
        Entry& entry = entries[k];
        const BenchVariant& variant = BenchVariants()[entry.variant];
        times[k].reserve(rounds);
        for (uint64_t round = 0; round < rounds; ++round)
            times[k].push_back(TimeUs([&] { variant.update(*entry.logic, entry.settings, origin); }));
    }
    return times;
}

// What one entry's logic holds after its last Update.
VariantMeasurement ReadResult(Entry& entry, uint32_t threads, uint64_t voxelCount,
                              std::vector<VoxelVertex>& buffer)
{
    VariantMeasurement result;
    result.variant = entry.variant;
    result.threads = entry.logic->Workers() ? threads : 1;
    result.tests = BenchVariants()[entry.variant].tests(*entry.logic, voxelCount);
    if (BenchVariants()[entry.variant].path)
        result.path = BenchVariants()[entry.variant].path(*entry.logic);
    result.flags = ReadFlags(*entry.logic, voxelCount, buffer);
    result.hash = HashFlags(result.flags);
    return result;
}

} // namespace

bool MeasureVariants(const BenchOptions& options, const std::vector<Voxel>& voxels,
                     BenchMeasurement& measurement, std::string& error)
{
    measurement = BenchMeasurement();
    measurement.voxelCount = voxels.size();
    measurement.threadsAsked = options.threads == 0 ? WorkerPool::ResolveThreadCount(0) : options.threads;
    WorkerPool workers(WorkerPool::ResolveThreadCount(options.threads));
    measurement.threadsPooled = workers.RequestedThreadCount();
    measurement.threads = workers.ThreadCount();
    std::vector<Entry> entries = MakeEntries(options, workers);

    std::vector<std::vector<double>> builds;
    if (!TimeBuilds(entries, voxels, options.repeat, builds))
    {
        error = "a logic refused the scene of " + std::to_string(voxels.size()) + " voxels";
        return false;
    }
    // Taken before the first Update starts the threads: under an address-space limit their
    // stacks take what is left.
    std::vector<VoxelVertex> buffer(MaxVoxels);
    std::vector<uint64_t> culled;
    std::vector<double> firstUpdates;
    const auto updates = TimeUpdates(entries, options.origin, options.repeat, culled, firstUpdates);
    const auto wokenUpdates = TimeWokenUpdates(entries, workers, options.origin, options.repeat);
    const auto warmUpdates = TimeWarmUpdates(entries, options.origin, options.repeat);

    for (size_t k = 0; k < entries.size(); ++k)
    {
        VariantMeasurement result = ReadResult(entries[k], measurement.threads, voxels.size(), buffer);
        result.buildUs = builds[k];
        result.updateUs = updates[k];
        result.warmUs = warmUpdates[k];
        result.wokenUs = wokenUpdates[k];
        result.firstUpdateUs = firstUpdates[k];
        result.culled = culled[k];
        const VariantMeasurement& first = measurement.results.empty() ? result : measurement.results.front();
        measurement.identical =
            measurement.identical && result.flags == first.flags && result.culled == first.culled;
        // The entries after the selected variants: the one-thread reference.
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
        ratios.push_back(ratio);
        // The same from the rounds told to the pool, where the pool has workers to tell.
        if ((numerator->threads == 1 && denominator->threads == 1) || numerator->wokenUs.empty() ||
            denominator->wokenUs.empty())
            continue;
        ratio.name += " woken";
        ratio.key += "_woken";
        ratio.perRound = PerRoundRatios(numerator->wokenUs, denominator->wokenUs);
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
