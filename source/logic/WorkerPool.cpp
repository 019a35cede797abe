// Worker threads for the culling pass: started with the pool, woken in a cascade per run,
// joined when the pool goes. Rows go out from one atomic counter in equal small chunks, so a
// worker descheduled while it holds one holds little; the caller keeps taking chunks until
// none is left and then waits only for the workers inside the run.
#include "logic/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{

namespace
{

// Chunks per thread of a run: enough that threads finish together and a preempted worker
// holds an eighth of its share, few enough that the counter is not contended.
constexpr uint64_t ChunksPerThread = 8;
// Sleepers each thread wakes when it takes its first chunk: two make a tree that reaches
// fourteen workers in four steps, while the waker is blocked only for two wakes.
constexpr int WakesPerThread = 2;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

WorkerPool::WorkerPool(uint32_t threads) : requestedThreads(std::max(threads, 1u))
{
    StartWorkers();
    threadCount = static_cast<uint32_t>(this->threads.size()) + 1;
    lastRunThreads = threadCount;
    if (threadCount == requestedThreads)
        return;
    // Joinable threads must not leave with an exception (that would end the process).
    try
    {
        LOG(Error, "WorkerPool") << "Only " << threadCount << " of the " << requestedThreads
                                 << " threads asked for could be started; the work runs on " << threadCount
                                 << ".";
    }
    catch (...)
    {
        StopWorkers();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    StopWorkers();
}

void WorkerPool::StartWorkers()
{
    // A process or address-space limit refuses threads (std::system_error) or their
    // bookkeeping (std::bad_alloc); the run then goes on with those started so far.
    try
    {
        threads.reserve(requestedThreads - 1);
        for (uint32_t k = 1; k < requestedThreads; ++k)
            threads.emplace_back([this, k] { WorkerLoop(k); });
    }
    catch (const std::system_error&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
}

void WorkerPool::StopWorkers()
{
    stopping.store(true, std::memory_order_relaxed);
    signal.fetch_add(1, std::memory_order_release);
    WakeAllWaiters(signal);
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

uint32_t WorkerPool::ResolveThreadCount(uint32_t requested)
{
    // Asked once: it reads files under /proc, which costs more than a pass of a small scene.
    static const uint32_t usableCpus = std::clamp(UsableCpuCount(), 1u, MaxThreadCount);
    return requested == 0 ? usableCpus : std::min(requested, usableCpus);
}

void WorkerPool::SetSleepHook(SleepHook hook, void* hookContext)
{
    sleepHookContext.store(hookContext, std::memory_order_relaxed);
    sleepHook.store(hook, std::memory_order_release);
}

uint64_t WorkerPool::Run(uint64_t rows, Task runTask, void* runContext, uint64_t grain)
{
    const uint64_t size = std::max(grain, rows / (uint64_t{threadCount} * ChunksPerThread));
    // The spinners of an expected run still see it: the signal moves on below.
    spinUntilNs.store(0, std::memory_order_relaxed);
    if (threads.empty() || rows <= size)
    {
        lastRunThreads = 1;
        return runTask(runContext, 0, rows);
    }
    task = runTask;
    context = runContext;
    rowCount = rows;
    chunk = size;
    nextRow.store(0, std::memory_order_relaxed);
    total.store(0, std::memory_order_relaxed);
    joined.store(0, std::memory_order_relaxed);
    wakesLeft.store(static_cast<int32_t>(threads.size()), std::memory_order_relaxed);
    uint32_t run = signal.load(std::memory_order_relaxed) + 1;
    run += run == ClosedRun ? 1 : 0;
    openRun.store(run, std::memory_order_seq_cst);
    signal.store(run, std::memory_order_release);
    const uint64_t sum = Drain();
    // Close the run, then wait only for the workers inside it: one that wakes later finds it
    // closed and sleeps again.
    openRun.store(ClosedRun, std::memory_order_seq_cst);
    AwaitWorkersLeaving();
    lastRunThreads = joined.load(std::memory_order_relaxed) + 1;
    return sum + total.load(std::memory_order_relaxed);
}

void WorkerPool::ExpectWork()
{
    if (threads.empty())
        return;
    wakesLeft.store(static_cast<int32_t>(lastRunThreads - 1), std::memory_order_relaxed);
    spinUntilNs.store(NowNs() + ExpectedRunWaitNs, std::memory_order_relaxed);
    uint32_t next = signal.load(std::memory_order_relaxed) + 1;
    next += next == ClosedRun ? 1 : 0;
    signal.store(next, std::memory_order_release);
    WakeMore();
}

void WorkerPool::WakeMore()
{
    for (int k = 0; k < WakesPerThread; ++k)
    {
        if (wakesLeft.fetch_sub(1, std::memory_order_relaxed) <= 0)
            return;
        WakeWaiters(signal, 1);
    }
}

uint64_t WorkerPool::Drain()
{
    uint64_t sum = 0;
    for (bool first = true;; first = false)
    {
        const uint64_t begin = nextRow.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= rowCount)
            return sum;
        const uint64_t end = std::min(begin + chunk, rowCount);
        if (first && end < rowCount)
            WakeMore();
        sum += task(context, begin, end);
    }
}

void WorkerPool::AwaitWorkersLeaving()
{
    // Read in the same total order as JoinRun's steps. A worker preempted holding a chunk may be
    // waiting for this very CPU: yield now and then.
    for (uint32_t round = 1; active.load(std::memory_order_seq_cst) != 0; ++round)
    {
        CpuRelax();
        if (round % 64 == 0)
            std::this_thread::yield();
    }
}

void WorkerPool::JoinRun(uint32_t seen)
{
    // Join, then look whether the run is still open: with both in one total order either this
    // thread sees it closed, or Run sees this thread inside and waits.
    active.fetch_add(1, std::memory_order_seq_cst);
    if (openRun.load(std::memory_order_seq_cst) == seen)
    {
        joined.fetch_add(1, std::memory_order_relaxed);
        total.fetch_add(Drain(), std::memory_order_relaxed);
    }
    active.fetch_sub(1, std::memory_order_release);
}

bool WorkerPool::SpinForRun(uint32_t seen)
{
    if (NowNs() >= spinUntilNs.load(std::memory_order_relaxed))
        return false;
    // Woken for an expected run: pass the wake on before spinning.
    WakeMore();
    for (uint32_t round = 0;; ++round)
    {
        if (signal.load(std::memory_order_acquire) != seen)
            return true;
        CpuRelax();
        // The clock costs more than a pause; look at it now and then, and let a thread that
        // waits for this CPU have it.
        if (round % 64 == 63)
        {
            if (NowNs() >= spinUntilNs.load(std::memory_order_relaxed))
                return false;
            std::this_thread::yield();
        }
    }
}

void WorkerPool::WorkerLoop(uint32_t worker)
{
    uint32_t seen = 0;
    for (;;)
    {
        if (const SleepHook hook = sleepHook.load(std::memory_order_acquire))
            hook(sleepHookContext.load(std::memory_order_relaxed), worker, true);
        WaitWhileEqual(signal, seen);
        if (const SleepHook hook = sleepHook.load(std::memory_order_acquire))
            hook(sleepHookContext.load(std::memory_order_relaxed), worker, false);
        do
        {
            seen = signal.load(std::memory_order_acquire);
            if (stopping.load(std::memory_order_relaxed))
                return;
            JoinRun(seen);
        } while (SpinForRun(seen));
    }
}

} // namespace Tmpl
