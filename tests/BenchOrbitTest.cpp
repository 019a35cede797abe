// The benchmark over the light's orbit and with cold caches: the rounds' origins (the whole
// orbit unless a point is pinned), every variant checked against the rule at every origin,
// one eviction of the caches before each timed Update of the rounds and none elsewhere, and the eviction
// buffer sized from the last-level cache and written line by line.
#include <gtest/gtest.h>

#include "BenchOptions.h"
#include "BenchProvenance.h"
#include "BenchRun.h"
#include "BenchVariants.h"
#include "CacheEvictor.h"
#include "OcclusionReference.h"
#include "logic/Light.h"
#include "logic/Scene.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace Tmpl
{
namespace
{

// The options of a command line, parsed as the benchmark parses its own.
BenchOptions Parsed(std::vector<std::string> words)
{
    words.insert(words.begin(), "voxelbench-bench");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    BenchOptions options;
    const ParsedArguments parsed = ParseBenchArguments(static_cast<int>(argv.size()), argv.data(), options);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return options;
}

struct OriginsCase
{
    std::vector<std::string> words;
    uint64_t rounds;
    size_t origins;
    bool orbit;
};

TEST(BenchOrbit, RoundsGoRoundTheOrbitUnlessAPointIsPinned)
{
    const OriginsCase cases[] = {
        {.words = {}, .rounds = MinOrbitPoints, .origins = MinOrbitPoints, .orbit = true},
        {.words = {"--repeat", "1"}, .rounds = MinOrbitPoints, .origins = MinOrbitPoints, .orbit = true},
        {.words = {"--repeat", "20"}, .rounds = 20, .origins = 20, .orbit = true},
        {.words = {"--angle", "30", "--repeat", "3"}, .rounds = 3, .origins = 1, .orbit = false},
        {.words = {"--angle", "0"}, .rounds = MinOrbitPoints, .origins = 1, .orbit = false},
        {.words = {"--origin", "5,6,7", "--repeat", "1"}, .rounds = 1, .origins = 1, .orbit = false},
    };
    for (const OriginsCase& c : cases)
    {
        std::string line;
        for (const std::string& word : c.words)
            line += word + " ";
        SCOPED_TRACE(line);
        const BenchOptions options = Parsed(c.words);
        EXPECT_EQ(options.repeat, c.rounds);
        EXPECT_EQ(options.Pinned(), !c.orbit);
        EXPECT_EQ(BenchOrigins(options).size(), c.origins);
    }
}

TEST(BenchOrbit, OrbitPointsAreTheLightsPositionsEvenlyApart)
{
    const std::vector<BenchOrigin> origins = BenchOrigins(Parsed({"--repeat", "12"}));
    ASSERT_EQ(origins.size(), 12u);
    for (size_t k = 0; k < origins.size(); ++k)
    {
        SCOPED_TRACE(k);
        const BenchOrigin& origin = origins[k];
        EXPECT_TRUE(origin.onOrbit);
        EXPECT_FLOAT_EQ(origin.angle, 30.0f * static_cast<float>(k));
        // The program's own formula, bit for bit, so the program and the benchmark cull alike.
        const Vec3 light = LightPosition(origin.angle);
        EXPECT_EQ(origin.point.x, light.x);
        EXPECT_EQ(origin.point.y, light.y);
        EXPECT_EQ(origin.point.z, light.z);
        // And read back another way: on the circle of radius 1000 at height 10, at its angle.
        EXPECT_NEAR(std::hypot(origin.point.x, origin.point.z), 1000.0, 0.01);
        EXPECT_EQ(origin.point.y, 10.0f);
        const double degrees = std::atan2(origin.point.z, origin.point.x) * 180.0 / std::numbers::pi;
        EXPECT_NEAR(std::remainder(degrees - 30.0 * static_cast<double>(k), 360.0), 0.0, 0.01);
    }
}

TEST(BenchOrbit, PinnedPointsAreTheOnesGiven)
{
    const std::vector<BenchOrigin> angle = BenchOrigins(Parsed({"--angle", "100"}));
    ASSERT_EQ(angle.size(), 1u);
    EXPECT_TRUE(angle[0].onOrbit);
    EXPECT_EQ(angle[0].angle, 100.0f);
    EXPECT_EQ(angle[0].point.x, LightPosition(100.0f).x);
    EXPECT_EQ(angle[0].point.z, LightPosition(100.0f).z);

    const std::vector<BenchOrigin> point = BenchOrigins(Parsed({"--origin", "5,-6,7.5"}));
    ASSERT_EQ(point.size(), 1u);
    EXPECT_FALSE(point[0].onOrbit);
    EXPECT_EQ(point[0].point.x, 5.0f);
    EXPECT_EQ(point[0].point.y, -6.0f);
    EXPECT_EQ(point[0].point.z, 7.5f);
}

// A small scene measured with a recording eviction in place of the real one.
struct Recorded
{
    BenchMeasurement measurement;
    std::vector<size_t> evicted; // the entry about to run, per eviction
};

Recorded Measure(const std::vector<std::string>& words, const std::vector<Voxel>& voxels)
{
    Recorded recorded;
    std::string error;
    const bool ran = MeasureVariants(
        Parsed(words), voxels, recorded.measurement, error,
        [&](size_t entry) { recorded.evicted.push_back(entry); }, 123);
    EXPECT_TRUE(ran) << error;
    return recorded;
}

TEST(BenchOrbit, EveryVariantCullsTheRulesVoxelsAtEveryOrigin)
{
    const std::vector<Voxel> voxels = BuildScene(0.25f, Settings().voxelHalfSize);
    const Recorded run = Measure({"--scale", "0.25", "--logic", "all"}, voxels);
    const BenchMeasurement& m = run.measurement;
    ASSERT_EQ(m.origins.size(), MinOrbitPoints);
    EXPECT_TRUE(m.identical);
    EXPECT_EQ(m.evictionBytes, 123u);
    ASSERT_EQ(m.results.size(), BenchVariants().size());
    std::vector<uint64_t> expected;
    uint64_t total = 0;
    for (const BenchOrigin& origin : m.origins)
    {
        std::vector<uint8_t> flags = Testing::ReferenceCulled(voxels, origin.point, Settings().voxelHalfSize);
        expected.push_back(Testing::CulledCount(flags));
        total += expected.back();
    }
    for (const VariantMeasurement& result : m.results)
    {
        SCOPED_TRACE(BenchVariants()[result.variant].name);
        EXPECT_EQ(result.originCulled, expected);
        EXPECT_EQ(result.originHashes, m.results.front().originHashes);
        EXPECT_EQ(result.culled, total);
        EXPECT_EQ(result.hash, HashOfHashes(result.originHashes));
    }
    // The origins differ, so their counts say the orbit was walked rather than one point.
    EXPECT_NE(expected.front(), expected[MinOrbitPoints / 4]);
}

TEST(BenchOrbit, OneEvictionBeforeEachTimedUpdateOfTheRounds)
{
    const std::vector<Voxel> voxels = BuildScene(0.25f, Settings().voxelHalfSize);
    const struct
    {
        std::vector<std::string> words;
        size_t entries; // the selected variants, and the one-thread reference with threads
    } cases[] = {
        {.words = {"--scale", "0.25", "--logic", "dod,pruned", "--repeat", "9"}, .entries = 2},
        {.words = {"--scale", "0.25", "--logic", "dod", "--angle", "10", "--repeat", "3"}, .entries = 1},
        {.words = {"--scale", "0.25", "--logic", "dod-scalar,dod", "--threads", "2", "--repeat", "2",
                   "--angle", "10"},
         .entries = 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.words[3] + " " + c.words.back());
        const Recorded run = Measure(c.words, voxels);
        const uint64_t rounds = run.measurement.results.front().updateUs.size();
        // None for the first Updates and none for the warm ones: exactly the rounds, in order,
        // and then the same rounds with the pool woken before each Update.
        std::vector<size_t> expected;
        for (int pass = 0; pass < 2; ++pass)
            for (uint64_t round = 0; round < rounds; ++round)
                for (const size_t entry : RoundOrder(round, c.entries))
                    expected.push_back(entry);
        EXPECT_EQ(run.evicted, expected);
        EXPECT_TRUE(run.measurement.identical);
    }
}

TEST(BenchOrbit, AHashOfHashesFollowsTheOriginsAndTheirOrder)
{
    EXPECT_EQ(HashOfHashes({42}), 42u);
    const uint64_t ab = HashOfHashes({1, 2});
    EXPECT_NE(ab, HashOfHashes({2, 1}));
    EXPECT_NE(ab, HashOfHashes({1, 2, 2}));
    EXPECT_EQ(ab, HashOfHashes({1, 2}));
}

TEST(CacheEvictor, SizedFromTheLargestCacheOrTheFallback)
{
    EXPECT_EQ(CacheEvictor::LastLevelBytes({{"L1d", 48 << 10}, {"L3", 32 << 20}, {"L2", 1 << 20}}),
              32u << 20);
    EXPECT_EQ(CacheEvictor::LastLevelBytes({}), CacheEvictor::FallbackLastLevelBytes);
    EXPECT_EQ(CacheEvictor::LastLevelBytes({{"L2", 0}}), CacheEvictor::FallbackLastLevelBytes);
    const CacheEvictor machine;
    EXPECT_EQ(machine.Bytes(),
              CacheEvictor::LastLevelFactor * CacheEvictor::LastLevelBytes(ReadDataCaches()));
}

TEST(CacheEvictor, EachEvictionWritesEveryLine)
{
    const uint64_t lines = 1000;
    CacheEvictor evictor(lines * CacheEvictor::LineBytes);
    std::vector<uint8_t> before(lines);
    for (int pass = 1; pass <= 3; ++pass)
    {
        for (uint64_t line = 0; line < lines; ++line)
            before[line] = evictor.ByteAt(line * CacheEvictor::LineBytes);
        evictor.Evict();
        EXPECT_EQ(evictor.Evictions(), static_cast<uint64_t>(pass));
        uint64_t unchanged = 0;
        for (uint64_t line = 0; line < lines; ++line)
            unchanged += evictor.ByteAt(line * CacheEvictor::LineBytes) == before[line];
        EXPECT_EQ(unchanged, 0u) << "pass " << pass;
    }
}

} // namespace
} // namespace Tmpl
