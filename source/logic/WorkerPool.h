// The one set of worker threads every design's Update runs on: made once by whoever runs the
// designs (the program, the benchmark) and lent to each. A run splits a range of independent
// rows into small chunks, handed out from one counter to the caller and the workers that join.
// Waking a sleeper costs the waker microseconds and the sleeper tens of them before it runs,
// so the wake cascades: each thread that takes its first chunk while rows remain wakes up to
// two more. A short run ends before the wakes land; a worker the system has not scheduled
// recruits no one, holds no chunk, and nobody waits for it. No calibration, no learned costs.
// At the start of a frame that owes a pass, ExpectWork wakes what the last run used; they spin
// until the run or a bounded time. Nothing spins after a run but the caller, for the workers
// still inside it.
// Why not oneTBB (parallel_for in a task_arena of the asked size): measured on the same runs,
// the benchmark's dod took 1.26-1.30 ms against 1.00-1.17 here, pruned the same (about 110 us);
// in the program's frame pruned took 128-147 us against 79-81 (nothing wakes its workers ahead
// of the pass); an arena of 1024 threads on 2 CPUs took 15 ms against 3.8; and the Windows
// build would have to build it statically from Debian's source with mingw-w64.
#pragma once

#include <atomic>
#include <cstdint>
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
    // Called by a worker just before it sleeps (asleep true) and when it wakes (false), before
    // it looks for work: a test's way to watch the workers and to hold one back.
    using SleepHook = void (*)(void* context, uint32_t worker, bool asleep);

    // threads includes the calling thread; at least 1 (then no thread is started). Starts as
    // many as the system allows (an error record says how many when that is fewer) and never
    // throws for a thread that could not be started.
    explicit WorkerPool(uint32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads that run, the calling thread included: requested or fewer, at least 1.
    uint32_t ThreadCount() const { return threadCount; }
    uint32_t RequestedThreadCount() const { return requestedThreads; }
    // The threads that worked on the last run, the calling thread included.
    uint32_t LastRunThreadCount() const { return lastRunThreads; }

    // Runs task over rows [0, rowCount) on the caller and whichever workers join, in chunks of
    // at least grain rows; returns the summed counts. Only one thread runs a pool at a time.
    uint64_t Run(uint64_t rowCount, Task task, void* context, uint64_t grain = 1);

    // Any callable uint64_t(uint64_t begin, uint64_t end), without copying it.
    template <typename F> uint64_t Run(uint64_t rowCount, F& function, uint64_t grain = 1)
    {
        return Run(rowCount, Trampoline<F>, &function, grain);
    }

    // A run is coming soon: wakes as many workers as the last run used (every one before the
    // first run), which spin until it starts or for at most ExpectedRunWait.
    void ExpectWork();
    static constexpr int64_t ExpectedRunWaitNs = 2000000;

    void SetSleepHook(SleepHook hook, void* context);

    // The pool's size for an asked count: 0 means every CPU this process may use
    // (UsableCpuCount), and no count gets more than that: a thread beyond the CPUs only waits
    // for one and holds its rows meanwhile.
    static uint32_t ResolveThreadCount(uint32_t requested);

private:
    template <typename F> static uint64_t Trampoline(void* context, uint64_t begin, uint64_t end)
    {
        return (*static_cast<F*>(context))(begin, end);
    }

    void StartWorkers();
    void StopWorkers();
    void WorkerLoop(uint32_t worker);
    // Runs the open run's chunks until none is left; the first one taken wakes more.
    uint64_t Drain();
    void WakeMore();
    void JoinRun(uint32_t seen);
    // Spins while signal holds seen and the expected run may still come; false when it ended
    // without a change.
    bool SpinForRun(uint32_t seen);
    void AwaitWorkersLeaving();

    uint32_t requestedThreads;
    uint32_t threadCount = 1;
    std::vector<std::thread> threads;
    // The run being worked on; written by Run before signal moves on.
    Task task = nullptr;
    void* context = nullptr;
    uint64_t rowCount = 0;
    uint64_t chunk = 1;
    std::atomic<uint64_t> nextRow{0};
    std::atomic<uint64_t> total{0};
    // Moved on by every run, by ExpectWork and by the stop; the workers sleep on it.
    std::atomic<uint32_t> signal{0};
    // The signal value of the run whose rows are handed out, ClosedRun once they all are.
    static constexpr uint32_t ClosedRun = 0;
    std::atomic<uint32_t> openRun{ClosedRun};
    // Workers inside a run; Run returns when the last has left.
    std::atomic<uint32_t> active{0};
    std::atomic<uint32_t> joined{0};
    // The wakes the current run or expectation may still make.
    std::atomic<int32_t> wakesLeft{0};
    // Until when woken workers spin for an expected run (steady clock, ns).
    std::atomic<int64_t> spinUntilNs{0};
    std::atomic<bool> stopping{false};
    std::atomic<SleepHook> sleepHook{nullptr};
    std::atomic<void*> sleepHookContext{nullptr};
    uint32_t lastRunThreads = 1;
};

} // namespace Tmpl
