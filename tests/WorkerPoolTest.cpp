// The worker pool behind the threaded culling pass: every row handed out exactly once,
// the counts summed, runs repeated on the same threads, one thread meaning the caller, runs
// that end without a worker that never wakes or wakes late, the frame-start wake and its
// bound, a loaded core, and a pool the system grants fewer threads than asked.
#include <gtest/gtest.h>

#include "base/Utils.h"
#include "logic/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sched.h>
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

// Holds each thread's first chunk until the given number of threads have each taken one (or a
// generous deadline passes), so a run is known to have used them all however loaded the
// machine is: a woken worker always joins before the rows run out.
class GatheringCounter
{
public:
    explicit GatheringCounter(uint32_t threads) : expected(threads) {}

    uint64_t operator()(uint64_t begin, uint64_t end)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (seen.insert(std::this_thread::get_id()).second)
        {
            arrived.notify_all();
            arrived.wait_for(lock, std::chrono::minutes(2), [&] { return seen.size() >= expected; });
        }
        return end - begin;
    }

private:
    const size_t expected;
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> seen;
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

TEST(WorkerPoolTest, NoCountGetsMoreThanTheUsableCpus)
{
    const uint32_t usable = std::min(UsableCpuCount(), MaxThreadCount);
    EXPECT_EQ(WorkerPool::ResolveThreadCount(0), usable);
    EXPECT_EQ(WorkerPool::ResolveThreadCount(1), 1u);
    EXPECT_EQ(WorkerPool::ResolveThreadCount(usable), usable);
    EXPECT_EQ(WorkerPool::ResolveThreadCount(MaxThreadCount), usable);
}

TEST(WorkerPoolTest, OneThreadRunsEverythingOnTheCaller)
{
    WorkerPool pool(1);
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    uint64_t calls = 0;
    auto rows = [&](uint64_t begin, uint64_t end)
    {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        ++calls;
        return end - begin;
    };
    EXPECT_EQ(pool.Run(1000, rows), 1000u);
    pool.ExpectWork();
    EXPECT_EQ(pool.Run(1000, rows), 1000u);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(pool.LastRunThreadCount(), 1u);
}

TEST(WorkerPoolTest, ALongRunWakesEveryWorker)
{
    WorkerPool pool(4);
    GatheringCounter gathering(4);
    RowCounter counter(200);
    auto rows = [&](uint64_t begin, uint64_t end)
    {
        gathering(begin, end);
        return counter(begin, end);
    };
    EXPECT_EQ(pool.Run(200, rows), 200u);
    EXPECT_TRUE(counter.EachRowOnce());
    EXPECT_EQ(pool.LastRunThreadCount(), 4u);
}

// Counts the workers' wakes and sleeps; the first one woken can be held back until released.
class SleepWatch
{
public:
    explicit SleepWatch(WorkerPool& pool, bool holdFirst = false) : pool(pool), holdFirst(holdFirst)
    {
        pool.SetSleepHook(&SleepWatch::OnChange, this);
    }
    ~SleepWatch()
    {
        Release();
        // Every worker out of the hook before the pool forgets it.
        pool.SetSleepHook(nullptr, nullptr);
        while (inHook.load() != 0)
            std::this_thread::yield();
    }

    // True once count wakes (or sleeps) have happened, false when a generous deadline passes
    // first; meanwhile runs while it waits.
    bool AwaitWakes(
        uint32_t count, const std::function<void()>& meanwhile = [] {}) const
    {
        return Await(wakes, count, meanwhile);
    }
    bool AwaitSleeps(uint32_t count) const
    {
        return Await(sleeps, count, [] {});
    }
    uint32_t Wakes() const { return wakes.load(); }
    uint32_t Sleeps() const { return sleeps.load(); }
    bool Holding() const { return holding.load(); }
    // True once the first woken worker is held, false when a generous deadline passes first.
    bool AwaitHolding() const
    {
        return AwaitThat([this] { return holding.load(); }, [] {});
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    static bool Await(const std::atomic<uint32_t>& counter, uint32_t count,
                      const std::function<void()>& meanwhile)
    {
        return AwaitThat([&] { return counter.load() >= count; }, meanwhile);
    }
    static bool AwaitThat(const std::function<bool()>& done, const std::function<void()>& meanwhile)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            meanwhile();
            std::this_thread::yield();
        }
        return true;
    }
    static void OnChange(void* context, uint32_t, bool asleep)
    {
        static_cast<SleepWatch*>(context)->Changed(asleep);
    }
    void Changed(bool asleep)
    {
        inHook.fetch_add(1);
        (asleep ? sleeps : wakes).fetch_add(1);
        if (!asleep && holdFirst && !held.exchange(true))
        {
            holding.store(true);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            holding.store(false);
        }
        inHook.fetch_sub(1);
    }

    WorkerPool& pool;
    const bool holdFirst;
    std::atomic<uint32_t> wakes{0};
    std::atomic<uint32_t> sleeps{0};
    std::atomic<uint32_t> inHook{0};
    std::atomic<bool> held{false};
    std::atomic<bool> holding{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

// A worker woken but never running (as one the system has set aside) holds no rows: the
// caller and the others do them all, and the run ends while it is still held.
TEST(WorkerPoolTest, ARunEndsWithoutAWorkerThatNeverWakes)
{
    WorkerPool pool(4);
    SleepWatch watch(pool, true);
    for (int run = 0; run < 3; ++run)
    {
        // Each run goes on only once a worker is held, so it is known to end without it.
        RowCounter counter(60);
        auto rows = [&](uint64_t begin, uint64_t end)
        {
            watch.AwaitHolding();
            return counter(begin, end);
        };
        ASSERT_EQ(pool.Run(60, rows), 60u) << "run " << run;
        ASSERT_TRUE(counter.EachRowOnce()) << "run " << run;
    }
    EXPECT_TRUE(watch.Holding()) << "the runs waited for the held worker";
    EXPECT_GE(pool.LastRunThreadCount(), 1u);
    EXPECT_LE(pool.LastRunThreadCount(), 3u);
}

// A worker that wakes after its run has ended finds it closed and touches none of its rows,
// nor those of the run after it twice.
TEST(WorkerPoolTest, AWorkerThatWakesLateTakesNoRowsOfAnEndedRun)
{
    WorkerPool pool(4);
    RowCounter first(60);
    {
        SleepWatch watch(pool, true);
        auto rows = [&](uint64_t begin, uint64_t end)
        {
            watch.AwaitHolding();
            return first(begin, end);
        };
        ASSERT_EQ(pool.Run(60, rows), 60u);
        ASSERT_TRUE(watch.Holding());
    }
    // Released now: it wakes late into a closed run.
    for (int run = 0; run < 20; ++run)
    {
        RowCounter counter(1000);
        ASSERT_EQ(pool.Run(1000, counter), 1000u) << "run " << run;
        ASSERT_TRUE(counter.EachRowOnce()) << "run " << run;
    }
    EXPECT_TRUE(first.EachRowOnce());
}

// At a frame's start the pool wakes the workers the last run used; when no run comes they
// stop spinning and sleep again within the bounded wait, and the run that does come finds
// them or wakes them.
TEST(WorkerPoolTest, ExpectedWorkWakesTheLastRunsWorkersForABoundedTime)
{
    WorkerPool pool(4);
    GatheringCounter gathering(4);
    ASSERT_EQ(pool.Run(200, gathering), 200u);
    ASSERT_EQ(pool.LastRunThreadCount(), 4u);
    SleepWatch watch(pool);
    pool.ExpectWork();
    EXPECT_TRUE(watch.AwaitWakes(3)) << watch.Wakes() << " woken";
    EXPECT_TRUE(watch.AwaitSleeps(3)) << watch.Sleeps() << " asleep again";
    pool.ExpectWork();
    EXPECT_TRUE(watch.AwaitWakes(6)) << watch.Wakes() << " woken";
    RowCounter counter(1000);
    EXPECT_EQ(pool.Run(1000, counter), 1000u);
    EXPECT_TRUE(counter.EachRowOnce());
}

#ifndef _WIN32
// In a child process: one CPU, kept busy by a spinning thread, and a pool of more threads than
// that; every run still ends with each row done once, with and without the frame-start wake.
void RunOnOneBusyCpu()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        _exit(2);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &mask))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        _exit(2);
    if (WorkerPool::ResolveThreadCount(MaxThreadCount) != 1 || WorkerPool::ResolveThreadCount(0) != 1)
        _exit(3);
    std::atomic<bool> stop{false};
    std::thread busy(
        [&]
        {
            while (!stop.load(std::memory_order_relaxed))
                CpuRelax();
        });
    {
        WorkerPool pool(8);
        for (int run = 0; run < 100; ++run)
        {
            if (run % 2)
                pool.ExpectWork();
            RowCounter counter(1000);
            if (pool.Run(1000, counter) != 1000 || !counter.EachRowOnce())
                _exit(4);
        }
    }
    stop.store(true);
    busy.join();
    _exit(0);
}

TEST(WorkerPoolDeathTest, MoreThreadsThanCpusOnALoadedCoreFinishEveryRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunOnOneBusyCpu(), ::testing::ExitedWithCode(0), "");
}
#endif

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
