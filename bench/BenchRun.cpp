// Running the variants: one logic each, builds and Updates in rotated rounds, the flags
// read back as the renderer would see them.
#include "BenchRun.h"

#include "BenchProgress.h"

#include "BenchVariants.h"
#include "CacheEvictor.h"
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

// What one entry culled at each origin of the rounds; an origin met again (a pinned point,
// every round) must give the same voxels again.
struct OriginTally
{
    std::vector<uint64_t> culled;
    std::vector<uint64_t> hashes;
    std::vector<bool> seen;
    bool repeatable = true;

    explicit OriginTally(size_t origins) : culled(origins, 0), hashes(origins, 0), seen(origins, false) {}

    void Record(size_t origin, uint64_t count, uint64_t hash)
    {
        if (seen[origin])
            repeatable = repeatable && culled[origin] == count && hashes[origin] == hash;
        seen[origin] = true;
        culled[origin] = count;
        hashes[origin] = hash;
    }
};

struct RoundsInput
{
    const std::vector<BenchOrigin>& origins;
    uint64_t rounds;
    const EvictCaches& evictCaches;
    std::vector<VoxelVertex>& buffer; // for reading the flags back
    uint64_t voxelCount;
};

// Every entry's Update, timed round by round after one run each outside the rounds: a
// logic's first Update of a scene allocates, which no later frame pays again, so its time is
// kept apart (first). Round r runs from origin r modulo their count, each timed Update after
// an eviction of the caches, its flags read back after it.
std::vector<std::vector<double>> TimeUpdates(std::vector<Entry>& entries, const RoundsInput& in,
                                             std::vector<OriginTally>& tallies, std::vector<double>& first)
{
    first.clear();
    for (Entry& entry : entries)
        first.push_back(TimeUs(
            [&] {
                BenchVariants()[entry.variant].update(*entry.logic, entry.settings, in.origins.front().point);
            }));
    tallies.assign(entries.size(), OriginTally(in.origins.size()));
    // A long run (the object-oriented design on a large scale) says how far it is.
    BenchProgress progress(first, in.rounds, stderr, StandardErrorIsTerminal());
    size_t runs = 0;
    return RunRounds(entries.size(), in.rounds,
                     [&](size_t k)
                     {
                         Entry& entry = entries[k];
                         const BenchVariant& variant = BenchVariants()[entry.variant];
                         const size_t origin = (runs / entries.size()) % in.origins.size();
                         const Vec3& point = in.origins[origin].point;
                         in.evictCaches(k);
                         uint64_t culled = 0;
                         const double us = TimeUs(
                             [&] { culled = RoundUpdate(variant, *entry.logic, entry.settings, point); });
                         const std::vector<uint8_t> flags = ReadFlags(*entry.logic, in.voxelCount, in.buffer);
                         tallies[k].Record(origin, culled, HashFlags(flags));
                         if (++runs % entries.size() == 0)
                             progress.RoundDone();
                         return us;
                     });
}

// The rounds once more, each Update told to the pool just before it as the program tells it
// at a frame's start: its workers are awake when the Update begins. The same origins and the
// same eviction before each as in the rounds.
std::vector<std::vector<double>> TimeWokenUpdates(std::vector<Entry>& entries, WorkerPool& workers,
                                                  const RoundsInput& in)
{
    size_t runs = 0;
    return RunRounds(entries.size(), in.rounds,
                     [&](size_t k)
                     {
                         Entry& entry = entries[k];
                         const BenchVariant& variant = BenchVariants()[entry.variant];
                         const Vec3& point = in.origins[(runs++ / entries.size()) % in.origins.size()].point;
                         in.evictCaches(k);
                         if (entry.logic->Workers())
                             workers.ExpectWork();
                         // Not through RoundUpdate: a cache simulator counts one Update a round.
                         return TimeUs([&] { variant.update(*entry.logic, entry.settings, point); });
                     });
}

// Every entry's Update run rounds times in a row once the rounds are over, round r from the
// rounds' origin r: what the Update costs with its own data still in the caches, as no frame
// of the program sees it.
std::vector<std::vector<double>> TimeWarmUpdates(std::vector<Entry>& entries,
                                                 const std::vector<BenchOrigin>& origins, uint64_t rounds)
{
    std::vector<std::vector<double>> times(entries.size());
    for (size_t k = 0; k < entries.size(); ++k)
    {
        Entry& entry = entries[k];
        const BenchVariant& variant = BenchVariants()[entry.variant];
        times[k].reserve(rounds);
        for (uint64_t round = 0; round < rounds; ++round)
        {
            const Vec3& point = origins[round % origins.size()].point;
            times[k].push_back(TimeUs([&] { variant.update(*entry.logic, entry.settings, point); }));
        }
    }
    return times;
}

// What one entry's logic holds after its last Update, and what it culled at each origin.
VariantMeasurement ReadResult(Entry& entry, const OriginTally& tally, uint32_t threads, uint64_t voxelCount,
                              std::vector<VoxelVertex>& buffer)
{
    VariantMeasurement result;
    result.variant = entry.variant;
    result.threads = entry.logic->Workers() ? threads : 1;
    result.tests = BenchVariants()[entry.variant].tests(*entry.logic, voxelCount);
    if (BenchVariants()[entry.variant].path)
        result.path = BenchVariants()[entry.variant].path(*entry.logic);
    result.flags = ReadFlags(*entry.logic, voxelCount, buffer);
    result.originCulled = tally.culled;
    result.originHashes = tally.hashes;
    result.repeatable = tally.repeatable;
    for (const uint64_t count : tally.culled)
        result.culled += count;
    result.hash = HashOfHashes(tally.hashes);
    return result;
}

// The same voxels as the first result, at every origin and after the last Update.
bool Agrees(const VariantMeasurement& result, const VariantMeasurement& first)
{
    return result.repeatable && result.originCulled == first.originCulled &&
           result.originHashes == first.originHashes && result.flags == first.flags;
}

} // namespace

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

uint64_t HashOfHashes(const std::vector<uint64_t>& hashes)
{
    if (hashes.size() == 1)
        return hashes.front();
    std::vector<uint8_t> bytes;
    for (const uint64_t hash : hashes)
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(static_cast<uint8_t>(hash >> shift));
    return HashFlags(bytes);
}

bool MeasureVariants(const BenchOptions& options, const std::vector<Voxel>& voxels,
                     BenchMeasurement& measurement, std::string& error)
{
    CacheEvictor evictor;
    return MeasureVariants(
        options, voxels, measurement, error, [&](size_t) { evictor.Evict(); }, evictor.Bytes());
}

bool MeasureVariants(const BenchOptions& options, const std::vector<Voxel>& voxels,
                     BenchMeasurement& measurement, std::string& error, const EvictCaches& evictCaches,
                     uint64_t evictionBytes)
{
    measurement = BenchMeasurement();
    measurement.origins = BenchOrigins(options);
    measurement.evictionBytes = evictionBytes;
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
    std::vector<OriginTally> tallies;
    std::vector<double> firstUpdates;
    const RoundsInput rounds = {measurement.origins, options.repeat, evictCaches, buffer, voxels.size()};
    const auto updates = TimeUpdates(entries, rounds, tallies, firstUpdates);
    const auto wokenUpdates = TimeWokenUpdates(entries, workers, rounds);
    const auto warmUpdates = TimeWarmUpdates(entries, measurement.origins, options.repeat);

    for (size_t k = 0; k < entries.size(); ++k)
    {
        VariantMeasurement result =
            ReadResult(entries[k], tallies[k], measurement.threads, voxels.size(), buffer);
        result.buildUs = builds[k];
        result.updateUs = updates[k];
        result.warmUs = warmUpdates[k];
        result.wokenUs = wokenUpdates[k];
        result.firstUpdateUs = firstUpdates[k];
        const VariantMeasurement& first = measurement.results.empty() ? result : measurement.results.front();
        measurement.identical = measurement.identical && Agrees(result, first);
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
