// The worker pool behind the threaded culling pass: every row handed out exactly once,
// the counts summed, runs repeated on the same threads, one thread meaning the caller, a
// pool the system grants fewer threads than asked still doing all the work, and sleepers
// woken only as the work's size pays for.
#include <gtest/gtest.h>

#include "base/Utils.h"
#include "logic/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace Tmpl
{
namespace
{

// Marks each row it is given and returns how many rows that was.
class RowCounter
{
public:
    explicit RowCounter(uint64_t rows) : visits(rows) {}

    uint64_t operator()(uint64_t begin, uint64_t end)
    {
        for (uint64_t row = begin; row < end; ++row)
            visits[row].fetch_add(1, std::memory_order_relaxed);
        return end - begin;
    }

    bool EachRowOnce() const
    {
        for (const std::atomic<int>& count : visits)
            if (count.load() != 1)
                return false;
        return true;
    }

private:
    std::vector<std::atomic<int>> visits;
};

struct PoolCase
{
    uint32_t threads;
    uint64_t rows;
};

class WorkerPoolRows : public ::testing::TestWithParam<PoolCase>
{
};

TEST_P(WorkerPoolRows, EveryRowRunsOnceAndTheCountsAddUp)
{
    WorkerPool pool(GetParam().threads);
    EXPECT_EQ(pool.ThreadCount(), GetParam().threads);
    // Several runs on the same threads.
    for (int run = 0; run < 3; ++run)
    {
        RowCounter counter(GetParam().rows);
        EXPECT_EQ(pool.Run(GetParam().rows, counter), GetParam().rows) << "run " << run;
        EXPECT_TRUE(counter.EachRowOnce()) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerPoolRows,
                         ::testing::Values(PoolCase{1, 0}, PoolCase{1, 5}, PoolCase{2, 0}, PoolCase{2, 1},
                                           PoolCase{3, 2}, PoolCase{4, 7}, PoolCase{4, 64}, PoolCase{15, 16},
                                           PoolCase{15, 1001}, PoolCase{8, 100000}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) {
                             return std::to_string(info.param.threads) + "Threads" +
                                    std::to_string(info.param.rows) + "Rows";
                         });

TEST(WorkerPoolTest, ManyShortRunsInARowAllFinish)
{
    WorkerPool pool(4);
    for (int run = 0; run < 2000; ++run)
    {
        RowCounter counter(9);
        ASSERT_EQ(pool.Run(9, counter), 9u) << "run " << run;
        ASSERT_TRUE(counter.EachRowOnce()) << "run " << run;
    }
}

TEST(WorkerPoolTest, ZeroThreadsMeansEveryUsableCpu)
{
    EXPECT_EQ(WorkerPool::ResolveThreadCount(0), std::min(UsableCpuCount(), MaxThreadCount));
    EXPECT_EQ(WorkerPool::ResolveThreadCount(1), 1u);
    EXPECT_EQ(WorkerPool::ResolveThreadCount(3), 3u);
}

TEST(WorkerPoolTest, OneThreadRunsEverythingOnTheCaller)
{
    WorkerPoolHolder holder;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    uint64_t calls = 0;
    auto rows = [&](uint64_t begin, uint64_t end)
    {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        ++calls;
        return end - begin;
    };
    EXPECT_EQ(holder.Run(1, 1000, rows), 1000u);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(calls, 1u);
}

TEST(WorkerPoolTest, HolderFollowsAChangedThreadCount)
{
    WorkerPoolHolder holder;
    for (uint32_t threads : {2u, 5u, 1u, 0u, 2u})
    {
        RowCounter counter(500);
        EXPECT_EQ(holder.Run(threads, 500, counter), 500u) << threads << " threads";
        EXPECT_TRUE(counter.EachRowOnce()) << threads << " threads";
    }
}

// Work told by size: a run of rows that sleep 1 ms each is long enough for every worker, and
// all rows still run once whatever the pool chose for the short runs in between.
TEST(WorkerPoolTest, RunsToldTheirSizeDoEveryRowOnce)
{
    WorkerPool pool(4);
    const uint64_t longRows = 200;
    auto slow = [](uint64_t begin, uint64_t end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(end - begin));
        return end - begin;
    };
    for (int run = 0; run < 3; ++run)
    {
        RowCounter small(40);
        ASSERT_EQ(pool.Run(40, small, 40), 40u) << "run " << run;
        ASSERT_TRUE(small.EachRowOnce()) << "run " << run;
        ASSERT_EQ(pool.Run(longRows, slow, longRows), longRows) << "run " << run;
    }
    // By now the pool knows a row of slow takes a millisecond: 200 ms of work wakes everyone.
    EXPECT_EQ(pool.LastRunThreadCount(), 4u);
}

struct WakeCase
{
    const char* name;
    double workNs;
    uint32_t awake;
    uint32_t asleep;
    WakeCost cost;
    uint32_t atLeast;
    uint32_t atMost;
};

// Costs of the order measured on a 15-core machine: blocked 8 us per wake, the first
// running after 30 us and each further one 15 us later.
constexpr WakeCost Measured = {8000.0, 30000.0, 15000.0};

TEST(WorkerPoolTest, SleepersAreWokenAsTheWorkPaysForThem)
{
    const WakeCase cases[] = {
        {.name = "shorter than a wake",
         .workNs = 20000.0,
         .awake = 0,
         .asleep = 14,
         .cost = Measured,
         .atLeast = 0,
         .atMost = 0},
        {.name = "awake ones are enough",
         .workNs = 20000.0,
         .awake = 5,
         .asleep = 9,
         .cost = Measured,
         .atLeast = 0,
         .atMost = 0},
        // 500 us: a few, far from all: the fourteenth would start at 225 us, past the end.
        {.name = "half a millisecond",
         .workNs = 500000.0,
         .awake = 0,
         .asleep = 14,
         .cost = Measured,
         .atLeast = 2,
         .atMost = 9},
        {.name = "a second",
         .workNs = 1e9,
         .awake = 0,
         .asleep = 14,
         .cost = Measured,
         .atLeast = 14,
         .atMost = 14},
        {.name = "free wakes",
         .workNs = 500000.0,
         .awake = 0,
         .asleep = 14,
         .cost = {},
         .atLeast = 14,
         .atMost = 14},
        {.name = "none asleep",
         .workNs = 1e9,
         .awake = 14,
         .asleep = 0,
         .cost = Measured,
         .atLeast = 0,
         .atMost = 0},
    };
    for (const WakeCase& c : cases)
    {
        const uint32_t woken = WorkerPool::SleepersToWake(c.workNs, c.awake, c.asleep, c.cost);
        EXPECT_GE(woken, c.atLeast) << c.name;
        EXPECT_LE(woken, c.atMost) << c.name;
    }
}

TEST(WorkerPoolTest, MoreWorkNeverWakesFewerAndDearerWakesNeverWakeMore)
{
    uint32_t before = 0;
    for (double workNs = 1000.0; workNs < 1e9; workNs *= 1.25)
    {
        const uint32_t woken = WorkerPool::SleepersToWake(workNs, 0, 14, Measured);
        EXPECT_GE(woken, before) << workNs << " ns";
        before = woken;
        const WakeCost dearer = {2.0 * Measured.blockNs, 2.0 * Measured.firstNs, 2.0 * Measured.spacingNs};
        EXPECT_LE(WorkerPool::SleepersToWake(workNs, 0, 14, dearer), woken) << workNs << " ns";
    }
    EXPECT_EQ(before, 14u);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's mapped bytes, from /proc/self/status.
uint64_t MappedBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// In a child process: room for a few thread stacks only, then a pool of 64 asked for.
void RunShortPool()
{
    const rlim_t limit = MappedBytes() + (rlim_t{48} << 20);
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        _exit(2);
    {
        WorkerPool pool(64);
        if (pool.ThreadCount() < 1 || pool.ThreadCount() >= 64 || pool.RequestedThreadCount() != 64)
            _exit(3);
        for (int run = 0; run < 3; ++run)
        {
            RowCounter counter(1000);
            if (pool.Run(1000, counter) != 1000 || !counter.EachRowOnce())
                _exit(4);
        }
    }
    _exit(0);
}

// Sanitizer runtimes reserve far more address space than such a limit allows.
TEST(WorkerPoolDeathTest, ThreadsTheSystemRefusesLeaveASmallerPoolThatDoesAllTheWork)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunShortPool(), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace Tmpl
