// The benchmark's rounds: every entry once per round in a rotated order, a slow moment that
// moves only its own round's ratio, the spread of a set of times, and the ratios read
// round by round from a measurement.
#include <gtest/gtest.h>

#include "BenchRounds.h"
#include "BenchRun.h"
#include "BenchVariants.h"

#include <string>
#include <vector>

namespace Tmpl
{
namespace
{

TEST(BenchRounds, EachRoundRunsEveryEntryOnceInARotatedOrder)
{
    std::vector<size_t> calls;
    const auto times = RunRounds(3, 4,
                                 [&](size_t entry)
                                 {
                                     calls.push_back(entry);
                                     return static_cast<double>(calls.size());
                                 });
    const std::vector<size_t> expected = {0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 1, 2};
    EXPECT_EQ(calls, expected);
    // Times come back per entry in round order, whatever the order inside a round.
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], (std::vector<double>{1, 6, 8, 10}));
    EXPECT_EQ(times[1], (std::vector<double>{2, 4, 9, 11}));
    EXPECT_EQ(times[2], (std::vector<double>{3, 5, 7, 12}));
}

// Two variants, the first 10 times the second, timed by a fake clock in which one round, or
// the span of one round, is slowed down.
struct SlowCase
{
    const char* name;
    uint64_t slowRound; // the first variant takes 5 times longer in this round, or
    uint64_t slowCalls; // everything that runs at these call numbers (0-based) does
    size_t slowCallCount;
};

TEST(BenchRounds, ASlowMomentMovesOnlyThatRoundsRatio)
{
    const SlowCase cases[] = {
        {.name = "one variant slow in round 2", .slowRound = 2, .slowCalls = 0, .slowCallCount = 0},
        {.name = "the machine slow for round 3", .slowRound = 99, .slowCalls = 6, .slowCallCount = 2},
    };
    for (const SlowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        size_t call = 0;
        std::vector<uint64_t> round(2, 0);
        const auto times = RunRounds(2, 5,
                                     [&](size_t entry)
                                     {
                                         double time = entry == 0 ? 100.0 : 10.0;
                                         if (entry == 0 && round[entry] == c.slowRound)
                                             time *= 5.0;
                                         if (call >= c.slowCalls && call < c.slowCalls + c.slowCallCount)
                                             time *= 5.0;
                                         ++call;
                                         ++round[entry];
                                         return time;
                                     });
        BenchMeasurement measurement;
        measurement.results = {
            {.variant = static_cast<size_t>(FindBenchVariant("ood")), .updateUs = times[0]},
            {.variant = static_cast<size_t>(FindBenchVariant("dod")), .updateUs = times[1]}};
        const std::vector<BenchRatio> ratios = ComputeRatios(measurement);
        ASSERT_EQ(ratios.size(), 1u);
        EXPECT_EQ(ratios[0].name, "ood/dod");
        EXPECT_EQ(ratios[0].key, "ratio");
        for (uint64_t r = 0; r < 5; ++r)
            EXPECT_DOUBLE_EQ(ratios[0].perRound[r], r == c.slowRound ? 50.0 : 10.0) << "round " << r;
        EXPECT_DOUBLE_EQ(ratios[0].spread.median, 10.0);
    }
}

TEST(BenchRounds, RatiosPairTheSameRoundAndNeedBothSides)
{
    BenchMeasurement measurement;
    measurement.threads = 4;
    const auto variant = [](const char* name) { return static_cast<size_t>(FindBenchVariant(name)); };
    // Sorted separately, dod-scalar's fastest (90) would meet dod's fastest (10): 9, not 10.
    measurement.results = {
        {.variant = variant("dod-scalar"), .threads = 4, .updateUs = {100, 90, 300}},
        {.variant = variant("dod"), .threads = 4, .updateUs = {10, 9, 30}},
        {.variant = variant("pruned"), .threads = 4, .updateUs = {5, 3, 10}},
    };
    measurement.threadReference =
        VariantMeasurement{.variant = variant("dod"), .threads = 1, .updateUs = {30, 36, 90}};
    const std::vector<BenchRatio> ratios = ComputeRatios(measurement);
    ASSERT_EQ(ratios.size(), 3u);
    EXPECT_EQ(ratios[0].key, "simd_speedup");
    EXPECT_EQ(ratios[0].perRound, (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(ratios[1].key, "pruned_speedup");
    EXPECT_EQ(ratios[1].perRound, (std::vector<double>{2, 3, 3}));
    EXPECT_DOUBLE_EQ(ratios[1].spread.median, 3.0);
    EXPECT_DOUBLE_EQ(ratios[1].spread.min, 2.0);
    EXPECT_EQ(ratios[2].key, "thread_speedup");
    EXPECT_EQ(ratios[2].name, "dod 1 thread/4 threads");
    EXPECT_EQ(ratios[2].perRound, (std::vector<double>{3, 4, 3}));
}

struct SpreadCase
{
    std::vector<double> values;
    double min, median, p90, max;
};

TEST(BenchSpread, MinMedianNearestRankP90AndMax)
{
    const SpreadCase cases[] = {
        {.values = {5}, .min = 5, .median = 5, .p90 = 5, .max = 5},
        {.values = {2, 1}, .min = 1, .median = 1.5, .p90 = 2, .max = 2},
        {.values = {3, 1, 2}, .min = 1, .median = 2, .p90 = 3, .max = 3},
        {.values = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, .min = 1, .median = 5.5, .p90 = 9, .max = 10},
        {.values = {}, .min = 0, .median = 0, .p90 = 0, .max = 0},
    };
    for (const SpreadCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.values));
        const Spread spread = SpreadOf(c.values);
        EXPECT_EQ(spread.min, c.min);
        EXPECT_EQ(spread.median, c.median);
        EXPECT_EQ(spread.p90, c.p90);
        EXPECT_EQ(spread.max, c.max);
        EXPECT_EQ(spread.count, c.values.size());
    }
}

} // namespace
} // namespace Tmpl
