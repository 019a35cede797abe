// One benchmark run: one pool of threads lent to a logic per selected variant (and a
// one-thread copy of the reference variant when the pool has more), their Initializes and
// then their Updates timed in interleaved rounds, again with the pool told before each, and
// then back to back, the culled flags compared, and the ratios read per round.
#pragma once

#include "BenchOptions.h"
#include "BenchRounds.h"
#include "logic/Logic.h"
#include "logic/Voxel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tmpl
{

struct BenchVariant;

// One Update of the timed rounds. Out of line under a name of its own, so that a cache
// simulator can count these Updates alone (callgrind --toggle-collect='Tmpl::RoundUpdate*'),
// without the scene, Initialize or the first Update.
uint64_t RoundUpdate(const BenchVariant& variant, Logic& logic, const Settings& settings, const Vec3& origin);

struct VariantMeasurement
{
    size_t variant = 0; // index into BenchVariants()
    uint32_t threads = 1;
    std::vector<double> buildUs{};  // Initialize, in round order
    std::vector<double> updateUs{}; // Update, in round order: cold, the caches evicted before each
    std::vector<double> warmUs{};   // Updates of this variant alone, back to back, after the rounds
    std::vector<double> wokenUs{};  // Update, in round order, each told to the pool just before it
    double firstUpdateUs = 0.0;     // the untimed-for-the-rounds first Update: allocations, thread start
    // Per origin of the rounds (BenchMeasurement::origins): the count and the flags' hash.
    std::vector<uint64_t> originCulled{};
    std::vector<uint64_t> originHashes{};
    bool repeatable = true; // every round at one origin culled the same voxels
    uint64_t culled = 0;    // the origins' counts summed
    uint64_t hash = 0;      // one origin's hash, or the hash of the origins' hashes
    uint64_t tests = 0;
    std::string path{};           // the paths the last Update took, empty for a design of one path
    std::vector<uint8_t> flags{}; // after the last Update
};

struct BenchMeasurement
{
    std::vector<BenchOrigin> origins; // the rounds' points, round k from origins[k % size]
    uint64_t evictionBytes = 0;       // written before each timed Update of the rounds
    uint64_t voxelCount = 0;
    uint32_t threadsAsked = 1;  // --threads, 0 resolved to the usable CPUs
    uint32_t threadsPooled = 1; // the pool's size: threadsAsked, at most the usable CPUs
    uint32_t threads = 1;       // what started: the variants ran with this many
    std::vector<VariantMeasurement> results;
    // The reference variant on one thread, interleaved with the rest; only when threads > 1.
    std::optional<VariantMeasurement> threadReference;
    bool identical = true; // every variant culled the same voxels at every origin
};

// Measures the selected variants on voxels; false (with a one-line error) when a logic
// refused the scene. The caches are evicted before each timed Update of the rounds.
bool MeasureVariants(const BenchOptions& options, const std::vector<Voxel>& voxels,
                     BenchMeasurement& measurement, std::string& error);

// The same with the eviction given: evictCaches(entry) runs just before each timed Update of
// the rounds, outside its timing, with the index of the entry about to run (the selected
// variants, then the one-thread reference); evictionBytes is what the JSON says it writes.
using EvictCaches = std::function<void(size_t entry)>;
bool MeasureVariants(const BenchOptions& options, const std::vector<Voxel>& voxels,
                     BenchMeasurement& measurement, std::string& error, const EvictCaches& evictCaches,
                     uint64_t evictionBytes);

// The flags' hash (FNV-1a), and one hash of several origins' hashes (the hash itself for one).
uint64_t HashFlags(const std::vector<uint8_t>& flags);
uint64_t HashOfHashes(const std::vector<uint64_t>& hashes);

// A ratio of two variants' Update times, read round by round.
struct BenchRatio
{
    std::string name;      // "ood/dod"
    std::string key;       // its top-level JSON name, "ratio"
    std::string numerator; // variant names; the thread speedup's numerator is the reference
    std::string denominator;
    std::vector<double> perRound;
    Spread spread;
};

// Every ratio whose two sides ran: ood/dod, ood/dod-scalar, dod-scalar/dod, dod/pruned and
// the thread speedup.
std::vector<BenchRatio> ComputeRatios(const BenchMeasurement& measurement);

// Pairs of a ray and a box per Update: n squared.
uint64_t PairCount(uint64_t voxelCount);

} // namespace Tmpl
