// Worker threads for the culling pass: started with the pool, woken per run, joined
// when the pool goes. Rows are handed out from one atomic counter in shrinking chunks
// (a share of what is left), so that large chunks keep the overhead low and the small
// last ones let the threads finish together.
#include "logic/WorkerPool.h"

#include <algorithm>

#include "base/Utils.h"

namespace Tmpl
{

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
    return std::max(std::thread::hardware_concurrency(), 1u);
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
    busy.store(threadCount - 1, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
    WakeAllWaiters(generation);
    const uint64_t sum = Drain();
    for (uint32_t left = busy.load(std::memory_order_acquire); left != 0;
         left = busy.load(std::memory_order_acquire))
        WaitWhileEqual(busy, left);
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
        WaitWhileEqual(generation, seen);
        seen = generation.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_relaxed))
            return;
        total.fetch_add(Drain(), std::memory_order_relaxed);
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1)
            WakeAllWaiters(busy);
    }
}

} // namespace Tmpl
