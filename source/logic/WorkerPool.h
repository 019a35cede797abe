// A fixed set of worker threads that split a range of independent rows between them and
// the calling thread. Threads are started once and reused; a run allocates nothing.
// Why not an OpenMP loop: measured, it is as fast on a quiet machine, but under load its closing
// barrier waits for every thread of the team, descheduled ones too, and an Update then
// stalls for 8 to 32 ms; a run here waits only for the workers that joined it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace Tmpl
{

// The most threads a culling pass runs on, the calling thread included: the program's
// -threads, the benchmark's --threads and every design share it.
constexpr uint32_t MaxThreadCount = 1024;

class WorkerPool
{
public:
    // A task handles rows [begin, end) and returns a count that Run sums up.
    using Task = uint64_t (*)(void* context, uint64_t begin, uint64_t end);

    // threadCount includes the calling thread; at least 1 (then no thread is started).
    explicit WorkerPool(uint32_t threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    uint32_t ThreadCount() const { return threadCount; }

    // Runs task over rows [0, rowCount) in chunks on every thread; returns the summed counts.
    uint64_t Run(uint64_t rowCount, Task task, void* context);

    // Any callable uint64_t(uint64_t begin, uint64_t end), without copying it.
    template <typename F> uint64_t Run(uint64_t rowCount, F& function)
    {
        return Run(
            rowCount,
            [](void* context, uint64_t begin, uint64_t end) -> uint64_t
            { return (*static_cast<F*>(context))(begin, end); },
            &function);
    }

    // 0 means every CPU this process may use (UsableCpuCount), at most MaxThreadCount;
    // anything else is taken as it is.
    static uint32_t ResolveThreadCount(uint32_t requested);

private:
    void WorkerLoop();
    uint64_t Drain();

    uint32_t threadCount;
    std::vector<std::thread> threads;
    // The run being worked on; written by Run before generation moves on.
    Task task = nullptr;
    void* context = nullptr;
    uint64_t rowCount = 0;
    uint64_t minimumChunk = 1;
    std::atomic<uint64_t> nextRow{0};
    std::atomic<uint64_t> total{0};
    // The number of the last run started (moved on to stop as well); the workers sleep on
    // it between runs.
    std::atomic<uint32_t> generation{0};
    // The run workers may still join, ClosedRun once its rows are all handed out.
    static constexpr uint32_t ClosedRun = 0;
    std::atomic<uint32_t> openRun{ClosedRun};
    // Workers inside a run; Run returns when the last of them has left.
    std::atomic<uint32_t> active{0};
    std::atomic<bool> stopping{false};
};

// The pool a logic owns: rebuilt only when the resolved thread count changes.
class WorkerPoolHolder
{
public:
    // Runs on the calling thread alone for a count of 1.
    template <typename F> uint64_t Run(uint32_t requestedThreads, uint64_t rowCount, F& function)
    {
        uint32_t threads = WorkerPool::ResolveThreadCount(requestedThreads);
        if (threads <= 1 || rowCount < 2)
            return function(uint64_t{0}, rowCount);
        if (!pool || pool->ThreadCount() != threads)
        {
            pool.reset();
            pool = std::make_unique<WorkerPool>(threads);
        }
        return pool->Run(rowCount, function);
    }

private:
    std::unique_ptr<WorkerPool> pool;
};

} // namespace Tmpl
