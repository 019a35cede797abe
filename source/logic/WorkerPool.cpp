// Worker threads for the culling pass: started with the pool, woken per run, joined
// when the pool goes. Rows are handed out in chunks from one atomic counter so that
// threads that finish early take more.
#include "logic/WorkerPool.h"

#include <algorithm>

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
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        task = runTask;
        context = runContext;
        rowCount = rows;
        // Several chunks per thread keep the threads busy until the end.
        chunk = std::max<uint64_t>(1, rows / (uint64_t{threadCount} * 16));
        nextRow.store(0, std::memory_order_relaxed);
        total.store(0, std::memory_order_relaxed);
        busy = threadCount - 1;
        ++generation;
    }
    wake.notify_all();
    uint64_t sum = Drain();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return busy == 0; });
    return sum + total.load(std::memory_order_relaxed);
}

uint64_t WorkerPool::Drain()
{
    uint64_t sum = 0;
    for (;;)
    {
        const uint64_t begin = nextRow.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= rowCount)
            return sum;
        sum += task(context, begin, std::min(begin + chunk, rowCount));
    }
}

void WorkerPool::WorkerLoop()
{
    uint64_t seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
        }
        total.fetch_add(Drain(), std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (--busy == 0)
                done.notify_one();
        }
    }
}

} // namespace Tmpl
