// A fixed set of worker threads that split a range of independent rows between them and
// the calling thread. Threads are started once and reused; a run allocates nothing. A thread
// the system refuses to start is not fatal: the pool runs on those that did start. Waking a
// sleeping thread costs tens of microseconds, so a run told its size wakes only as many as pay.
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

// What waking sleeping workers costs, measured when a pool starts: the waking thread is
// blocked blockNs per worker it wakes, the first worker runs firstNs after the wake begins and
// each further one spacingNs after the one before.
struct WakeCost
{
    double blockNs = 0.0;
    double firstNs = 0.0;
    double spacingNs = 0.0;
};

class WorkerPool
{
public:
    // A task handles rows [begin, end) and returns a count that Run sums up.
    using Task = uint64_t (*)(void* context, uint64_t begin, uint64_t end);

    // requestedThreads includes the calling thread; at least 1 (then no thread is started).
    // Starts as many as the system allows (an error record says how many when that is fewer)
    // and never throws for a thread that could not be started; then measures what a wake costs.
    explicit WorkerPool(uint32_t requestedThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads that run, the calling thread included: requested or fewer, at least 1.
    uint32_t ThreadCount() const { return threadCount; }
    uint32_t RequestedThreadCount() const { return requestedThreads; }

    // Runs task over rows [0, rowCount) in chunks, on as many threads as finish it soonest;
    // returns the summed counts. workUnits is the run's size in a unit the caller picks (slab
    // tests, say; rows when not given), and the pool learns from the earlier runs of the same
    // task what a unit costs. The first two runs of a task wake every thread.
    uint64_t Run(uint64_t rowCount, Task task, void* context);
    uint64_t Run(uint64_t rowCount, Task task, void* context, uint64_t workUnits);

    // Any callable uint64_t(uint64_t begin, uint64_t end), without copying it.
    template <typename F> uint64_t Run(uint64_t rowCount, F& function)
    {
        return Run(rowCount, Trampoline<F>, &function);
    }
    template <typename F> uint64_t Run(uint64_t rowCount, F& function, uint64_t workUnits)
    {
        return Run(rowCount, Trampoline<F>, &function, workUnits);
    }

    // 0 means every CPU this process may use (UsableCpuCount), at most MaxThreadCount;
    // anything else is taken as it is.
    static uint32_t ResolveThreadCount(uint32_t requested);

    // How many of asleep sleeping workers to wake so that work taking workNs on one thread
    // ends soonest, when awake workers join at no cost and the caller works too.
    static uint32_t SleepersToWake(double workNs, uint32_t awake, uint32_t asleep, const WakeCost& cost);

    // What a wake costs, measured when the pool started (a fallback when it could not be).
    const WakeCost& MeasuredWakeCost() const { return wakeCost; }
    // The threads that worked on the last run, the calling thread included.
    uint32_t LastRunThreadCount() const { return lastRunThreads; }

private:
    template <typename F> static uint64_t Trampoline(void* context, uint64_t begin, uint64_t end)
    {
        return (*static_cast<F*>(context))(begin, end);
    }

    // What a unit of one task's work took on its earlier runs.
    struct TaskRate
    {
        Task task = nullptr;
        double nsPerUnit = 0.0;
        uint32_t runs = 0;
    };

    void StartWorkers();
    void StopWorkers();
    void MeasureWakeCost();
    void WorkerLoop();
    void NoteCalibrationWake();
    uint32_t NextGeneration() const;
    // A run open to the awake workers and to wake of the asleep ones; workNs is what it would
    // have taken on one thread.
    uint64_t RunShared(uint64_t rows, Task runTask, void* runContext, uint32_t asleep, uint32_t wake,
                       uint64_t& workNs);
    uint64_t Drain(uint64_t& workNs, uint64_t& rowsDone);
    TaskRate& RateOf(Task runTask);

    uint32_t requestedThreads;
    uint32_t threadCount = 1;
    std::vector<std::thread> threads;
    // The run being worked on; written by Run before generation moves on.
    Task task = nullptr;
    void* context = nullptr;
    uint64_t rowCount = 0;
    uint64_t minimumChunk = 1;
    uint32_t runThreads = 1;
    std::atomic<uint64_t> nextRow{0};
    std::atomic<uint64_t> total{0};
    // Time spent inside the task by the workers of the run, summed.
    std::atomic<uint64_t> workerNs{0};
    // The number of the last run started (moved on to stop as well); the workers sleep on
    // it between runs.
    std::atomic<uint32_t> generation{0};
    // The run workers may still join, ClosedRun once its rows are all handed out.
    static constexpr uint32_t ClosedRun = 0;
    std::atomic<uint32_t> openRun{ClosedRun};
    // Workers inside a run; Run returns when the last of them has left.
    std::atomic<uint32_t> active{0};
    // Workers that joined the last run, and workers asleep (not spinning) right now.
    std::atomic<uint32_t> joined{0};
    std::atomic<uint32_t> sleeping{0};
    std::atomic<bool> stopping{false};
    // While the wake cost is measured, woken workers only note when they woke.
    std::atomic<bool> calibrating{false};
    std::atomic<uint32_t> calibrationSlot{0};
    std::atomic<uint32_t> calibrationWoken{0};
    std::vector<std::atomic<int64_t>> calibrationTimes;
    WakeCost wakeCost;
    uint32_t lastRunThreads = 1;
    static constexpr size_t TaskRateSlots = 4;
    TaskRate rates[TaskRateSlots];
    size_t nextRateSlot = 0;
};

// The pool a logic owns: rebuilt only when the resolved thread count changes.
class WorkerPoolHolder
{
public:
    // Runs on the calling thread alone for a count of 1.
    template <typename F> uint64_t Run(uint32_t requestedThreads, uint64_t rowCount, F& function)
    {
        WorkerPool* workers = PoolFor(requestedThreads, rowCount);
        return workers ? workers->Run(rowCount, function) : function(uint64_t{0}, rowCount);
    }

    // The same, with the work's size in the caller's unit (see WorkerPool::Run).
    template <typename F>
    uint64_t Run(uint32_t requestedThreads, uint64_t rowCount, F& function, uint64_t workUnits)
    {
        WorkerPool* workers = PoolFor(requestedThreads, rowCount);
        return workers ? workers->Run(rowCount, function, workUnits) : function(uint64_t{0}, rowCount);
    }

    // The threads the last run could use, the calling thread included (1 before any run).
    uint32_t ThreadCount() const { return pool ? pool->ThreadCount() : 1; }
    // The threads that worked on the last run, the calling thread included.
    uint32_t LastRunThreadCount() const { return pooled && pool ? pool->LastRunThreadCount() : 1; }

private:
    // The pool for that many threads, or null when the caller runs alone.
    WorkerPool* PoolFor(uint32_t requestedThreads, uint64_t rowCount)
    {
        const uint32_t threads = WorkerPool::ResolveThreadCount(requestedThreads);
        pooled = threads > 1 && rowCount >= 2;
        if (!pooled)
            return nullptr;
        // Compared with what was asked, not what runs: a short pool is kept, not retried.
        if (!pool || pool->RequestedThreadCount() != threads)
        {
            pool.reset();
            pool = std::make_unique<WorkerPool>(threads);
        }
        return pool.get();
    }

    std::unique_ptr<WorkerPool> pool;
    bool pooled = false; // the last run went to the pool
};

} // namespace Tmpl
