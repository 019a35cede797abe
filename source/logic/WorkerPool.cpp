// Worker threads for the culling pass: started with the pool, woken per run, joined
// when the pool goes. Rows are handed out from one atomic counter in shrinking chunks
// (a share of what is left), so that large chunks keep the overhead low and the small
// last ones let the threads finish together. Waits spin up to a fifth of a millisecond
// before they sleep: a logic runs several passes back to back, and a sleeping thread takes
// far longer to wake than a pass of a small scene takes.
#include "logic/WorkerPool.h"

#include <algorithm>
#include <chrono>

#include "base/Utils.h"

namespace Tmpl
{

namespace
{

// Long enough to bridge the gap between two passes of one Update and between Updates in a
// tight loop, short enough that an idle pool costs nothing measurable.
constexpr std::chrono::microseconds SpinTime{200};

// Returns once value no longer holds seen: spins for at most SpinTime, then sleeps.
void AwaitChange(const std::atomic<uint32_t>& value, uint32_t seen)
{
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t round = 0;; ++round)
    {
        if (value.load(std::memory_order_acquire) != seen)
            return;
        CpuRelax();
        // The clock costs more than a pause; look at it now and then.
        if (round % 64 == 63 && std::chrono::steady_clock::now() - start > SpinTime)
            break;
    }
    WaitWhileEqual(value, seen);
}

} // namespace

WorkerPool::WorkerPool(uint32_t threadCount) : threadCount(std::max(threadCount, 1u))
{
    threads.reserve(this->threadCount - 1);
    for (uint32_t k = 1; k < this->threadCount; ++k)
        threads.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool()
{
    stopping.store(true, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
    WakeAllWaiters(generation);
    for (std::thread& thread : threads)
        thread.join();
}

uint32_t WorkerPool::ResolveThreadCount(uint32_t requested)
{
    if (requested != 0)
        return requested;
    // Asked once: it reads files under /proc, which costs more than a pass of a small scene.
    static const uint32_t usableCpus = std::clamp(UsableCpuCount(), 1u, MaxThreadCount);
    return usableCpus;
}

uint64_t WorkerPool::Run(uint64_t rows, Task runTask, void* runContext)
{
    if (threads.empty())
        return runTask(runContext, 0, rows);
    task = runTask;
    context = runContext;
    rowCount = rows;
    minimumChunk = std::max<uint64_t>(1, rows / (uint64_t{threadCount} * 64));
    nextRow.store(0, std::memory_order_relaxed);
    total.store(0, std::memory_order_relaxed);
    uint32_t run = generation.load(std::memory_order_relaxed) + 1;
    if (run == ClosedRun)
        ++run;
    openRun.store(run, std::memory_order_seq_cst);
    generation.store(run, std::memory_order_release);
    WakeAllWaiters(generation);
    uint64_t sum = Drain();
    // Close the run, then wait only for the workers that joined it: one still asleep has
    // not touched it and finds it closed when it wakes.
    openRun.store(ClosedRun, std::memory_order_seq_cst);
    for (uint32_t inside = active.load(std::memory_order_acquire); inside != 0;
         inside = active.load(std::memory_order_acquire))
        AwaitChange(active, inside);
    return sum + total.load(std::memory_order_relaxed);
}

uint64_t WorkerPool::Drain()
{
    uint64_t sum = 0;
    uint64_t begin = nextRow.load(std::memory_order_relaxed);
    for (;;)
    {
        if (begin >= rowCount)
            return sum;
        const uint64_t left = rowCount - begin;
        const uint64_t size = std::min(left, std::max(minimumChunk, left / (uint64_t{threadCount} * 2)));
        if (!nextRow.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed))
            continue;
        sum += task(context, begin, begin + size);
        begin = nextRow.load(std::memory_order_relaxed);
    }
}

void WorkerPool::WorkerLoop()
{
    uint32_t seen = 0;
    for (;;)
    {
        AwaitChange(generation, seen);
        seen = generation.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_relaxed))
            return;
        // Join, then look whether the run is still open: with both in one total order
        // either this thread sees it closed, or Run sees this thread inside and waits.
        active.fetch_add(1, std::memory_order_seq_cst);
        if (openRun.load(std::memory_order_seq_cst) == seen)
            total.fetch_add(Drain(), std::memory_order_relaxed);
        if (active.fetch_sub(1, std::memory_order_acq_rel) == 1)
            WakeAllWaiters(active);
    }
}

} // namespace Tmpl
