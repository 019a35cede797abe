// The worker pool behind the threaded culling pass: every row handed out exactly once,
// the counts summed, runs repeated on the same threads, and one thread meaning the caller.
#include <gtest/gtest.h>

#include "base/Utils.h"
#include "logic/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

} // namespace
} // namespace Tmpl
