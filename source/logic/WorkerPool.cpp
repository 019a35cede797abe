// Worker threads for the culling pass: started with the pool, woken per run, joined
// when the pool goes. Rows are handed out from one atomic counter in shrinking chunks
// (a share of what is left), so that large chunks keep the overhead low and the small
// last ones let the threads finish together. Waits spin (yielding now and then) up to a
// fifth of a millisecond before they sleep: a logic runs several passes back to back, and
// a sleeping thread takes far longer to wake than a pass of a small scene takes. How much
// longer is measured once, when the pool starts, and a run told its size wakes only the
// sleepers that shorten it.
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

// Long enough to bridge the gap between two passes of one Update and between Updates in a
// tight loop, short enough that an idle pool costs nothing measurable.
constexpr std::chrono::microseconds SpinTime{200};

// Wakes of every worker timed when a pool starts; the least of each figure is kept.
constexpr int CalibrationWakes = 3;
// How long the measurement waits for the workers to fall asleep or to wake; a loaded machine
// that misses it keeps the fallback below.
constexpr std::chrono::milliseconds CalibrationDeadline{50};
constexpr std::chrono::microseconds SettleTime{300};
// Wakes as measured on a 15-core machine (14 sleeping workers: the waker blocked 134 us, the
// first worker running after about 40 us and the last after 207 us).
constexpr WakeCost FallbackWakeCost = {9600.0, 40000.0, 12800.0};

// How much sooner the end must come for more sleepers to be woken: on a machine shared with
// other work each one may be descheduled holding a chunk, and the spread of run times
// between 3 and 10 woken is wider than the model's gain there.
constexpr double WakeGain = 0.05;

// The weight a run's measured cost per unit gets against what earlier runs measured.
constexpr double NewRateWeight = 0.5;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns once value no longer holds seen: spins for at most SpinTime, then sleeps, counted
// in sleepers (when given) while it does.
void AwaitChange(const std::atomic<uint32_t>& value, uint32_t seen, std::atomic<uint32_t>* sleepers = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t round = 0;; ++round)
    {
        if (value.load(std::memory_order_acquire) != seen)
            return;
        CpuRelax();
        // The clock costs more than a pause; look at it now and then.
        if (round % 64 == 63)
        {
            if (std::chrono::steady_clock::now() - start > SpinTime)
                break;
            // A spinner must not hold its CPU against a thread just woken there: another
            // pool's worker, whose late start would stretch that pool's run.
            std::this_thread::yield();
        }
    }
    if (sleepers)
        sleepers->fetch_add(1, std::memory_order_relaxed);
    WaitWhileEqual(value, seen);
    if (sleepers)
        sleepers->fetch_sub(1, std::memory_order_relaxed);
}

// True once counter reaches target, false when the deadline passes first.
bool AwaitCount(const std::atomic<uint32_t>& counter, uint32_t target)
{
    const auto deadline = std::chrono::steady_clock::now() + CalibrationDeadline;
    while (counter.load(std::memory_order_acquire) < target)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

WorkerPool::WorkerPool(uint32_t requestedThreads) : requestedThreads(std::max(requestedThreads, 1u))
{
    StartWorkers();
    threadCount = static_cast<uint32_t>(threads.size()) + 1;
    MeasureWakeCost();
    if (threadCount == this->requestedThreads)
        return;
    // Joinable threads must not leave with an exception (that would end the process).
    try
    {
        LOG(Error, "WorkerPool") << "Only " << threadCount << " of the " << this->requestedThreads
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
            threads.emplace_back([this] { WorkerLoop(); });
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
    generation.fetch_add(1, std::memory_order_release);
    WakeAllWaiters(generation);
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

uint32_t WorkerPool::NextGeneration() const
{
    const uint32_t next = generation.load(std::memory_order_relaxed) + 1;
    return next == ClosedRun ? next + 1 : next;
}

void WorkerPool::MeasureWakeCost()
{
    wakeCost = FallbackWakeCost;
    const uint32_t helpers = static_cast<uint32_t>(threads.size());
    if (helpers == 0)
        return;
    // The least of each figure over the wakes: what waking costs here, not a busy moment.
    // The spacing is read off the middle worker: the last of many can wait long for a CPU
    // on a loaded machine, while most start soon.
    calibrationTimes = std::vector<std::atomic<int64_t>>(helpers);
    std::vector<int64_t> woke(helpers);
    bool measured = false;
    WakeCost least = {1e300, 1e300, 1e300};
    for (int wake = 0; wake < CalibrationWakes; ++wake)
    {
        if (!AwaitCount(sleeping, helpers))
            break;
        // The count goes up just before the wait, which spins a little of its own first.
        std::this_thread::sleep_for(SettleTime);
        calibrationSlot.store(0, std::memory_order_relaxed);
        calibrationWoken.store(0, std::memory_order_relaxed);
        calibrating.store(true, std::memory_order_relaxed);
        const int64_t start = NowNs();
        // openRun stays closed: the workers wake, note the time and sleep again.
        generation.store(NextGeneration(), std::memory_order_release);
        WakeAllWaiters(generation);
        const int64_t woken = NowNs();
        const bool allWoke = AwaitCount(calibrationWoken, helpers);
        calibrating.store(false, std::memory_order_relaxed);
        if (!allWoke)
            break;
        for (uint32_t k = 0; k < helpers; ++k)
            woke[k] = calibrationTimes[k].load(std::memory_order_relaxed);
        std::sort(woke.begin(), woke.end());
        const uint32_t middle = helpers / 2;
        least.blockNs = std::min(least.blockNs, static_cast<double>(woken - start) / helpers);
        least.firstNs = std::min(least.firstNs, static_cast<double>(woke.front() - start));
        least.spacingNs = std::min(
            least.spacingNs, middle > 0 ? static_cast<double>(woke[middle] - woke.front()) / middle : 0.0);
        measured = true;
    }
    if (measured)
        wakeCost = least;
}

void WorkerPool::NoteCalibrationWake()
{
    const uint32_t slot = calibrationSlot.fetch_add(1, std::memory_order_relaxed);
    if (slot < calibrationTimes.size())
        calibrationTimes[slot].store(NowNs(), std::memory_order_relaxed);
    calibrationWoken.fetch_add(1, std::memory_order_release);
}

uint32_t WorkerPool::ResolveThreadCount(uint32_t requested)
{
    if (requested != 0)
        return requested;
    // Asked once: it reads files under /proc, which costs more than a pass of a small scene.
    static const uint32_t usableCpus = std::clamp(UsableCpuCount(), 1u, MaxThreadCount);
    return usableCpus;
}

uint32_t WorkerPool::SleepersToWake(double workNs, uint32_t awake, uint32_t asleep, const WakeCost& cost)
{
    // With every thread busy until the end, the run ends at (work + time the caller spends
    // waking + the start delays of the woken) / threads; the awake start at once. A sleeper
    // that would start after that end only adds to the caller's wake time. Of the counts
    // whose end comes within WakeGain of the soonest, the smallest is taken: a sleeper that
    // brings the end only a little closer is not worth the risk of a thread late to run.
    const auto visitEnds = [&](auto&& visit)
    {
        visit(0u, workNs / (awake + 1));
        double startDelays = 0.0;
        for (uint32_t woken = 1; woken <= asleep; ++woken)
        {
            const double start = cost.firstNs + (woken - 1) * cost.spacingNs;
            startDelays += start;
            const double end = (workNs + woken * cost.blockNs + startDelays) / (awake + woken + 1);
            if (start >= end)
                return;
            visit(woken, end);
        }
    };
    double soonest = workNs;
    visitEnds([&](uint32_t, double end) { soonest = std::min(soonest, end); });
    uint32_t chosen = asleep;
    visitEnds(
        [&](uint32_t woken, double end)
        {
            if (end <= soonest * (1.0 + WakeGain))
                chosen = std::min(chosen, woken);
        });
    return chosen;
}

WorkerPool::TaskRate& WorkerPool::RateOf(Task runTask)
{
    for (TaskRate& rate : rates)
        if (rate.task == runTask)
            return rate;
    TaskRate& slot = rates[nextRateSlot];
    nextRateSlot = (nextRateSlot + 1) % TaskRateSlots;
    slot = {runTask, 0.0, 0};
    return slot;
}

uint64_t WorkerPool::Run(uint64_t rows, Task runTask, void* runContext)
{
    return Run(rows, runTask, runContext, rows);
}

uint64_t WorkerPool::Run(uint64_t rows, Task runTask, void* runContext, uint64_t workUnits)
{
    if (threads.empty())
        return runTask(runContext, 0, rows);
    TaskRate& rate = RateOf(runTask);
    const uint32_t helpers = static_cast<uint32_t>(threads.size());
    const uint32_t asleep = std::min(sleeping.load(std::memory_order_relaxed), helpers);
    const uint32_t wake = rate.nsPerUnit > 0.0
                              ? SleepersToWake(rate.nsPerUnit * static_cast<double>(workUnits),
                                               helpers - asleep, asleep, wakeCost)
                              : asleep;
    uint64_t workNs = 0;
    uint64_t sum = 0;
    if (wake == 0 && asleep == helpers)
    {
        // Nobody to join: the caller alone, timed as a run would be.
        const int64_t start = NowNs();
        sum = runTask(runContext, 0, rows);
        workNs = static_cast<uint64_t>(NowNs() - start);
        lastRunThreads = 1;
    }
    else
        sum = RunShared(rows, runTask, runContext, asleep, wake, workNs);
    // A task's first run pays its one-off costs (pages touched for the first time): not a measure.
    if (workUnits > 0 && rate.runs++ > 0)
    {
        const double measured = static_cast<double>(workNs) / static_cast<double>(workUnits);
        rate.nsPerUnit =
            rate.nsPerUnit > 0.0 ? rate.nsPerUnit + NewRateWeight * (measured - rate.nsPerUnit) : measured;
    }
    return sum;
}

uint64_t WorkerPool::RunShared(uint64_t rows, Task runTask, void* runContext, uint32_t asleep, uint32_t wake,
                               uint64_t& workNs)
{
    const uint32_t helpers = static_cast<uint32_t>(threads.size());
    task = runTask;
    context = runContext;
    rowCount = rows;
    // The awake join as well as those woken.
    runThreads = helpers - asleep + std::min(wake, asleep) + 1;
    minimumChunk = std::max<uint64_t>(1, rows / (uint64_t{runThreads} * 64));
    nextRow.store(0, std::memory_order_relaxed);
    total.store(0, std::memory_order_relaxed);
    workerNs.store(0, std::memory_order_relaxed);
    joined.store(0, std::memory_order_relaxed);
    const uint32_t run = NextGeneration();
    openRun.store(run, std::memory_order_seq_cst);
    generation.store(run, std::memory_order_release);
    if (wake >= asleep)
        WakeAllWaiters(generation);
    else
        WakeWaiters(generation, wake);
    uint64_t callerNs = 0;
    uint64_t callerRows = 0;
    const uint64_t sum = Drain(callerNs, callerRows);
    // Close the run, then wait only for the workers that joined it: one still asleep has
    // not touched it and finds it closed when it wakes.
    openRun.store(ClosedRun, std::memory_order_seq_cst);
    for (uint32_t inside = active.load(std::memory_order_acquire); inside != 0;
         inside = active.load(std::memory_order_acquire))
        AwaitChange(active, inside);
    // The caller's own pace says what the whole would take on one thread: the workers' time
    // counts their late starts and the moments they were descheduled, not the work.
    workNs = callerRows > 0 ? static_cast<uint64_t>(static_cast<double>(callerNs) * rows / callerRows)
                            : callerNs + workerNs.load(std::memory_order_relaxed);
    lastRunThreads = joined.load(std::memory_order_relaxed) + 1;
    return sum + total.load(std::memory_order_relaxed);
}

uint64_t WorkerPool::Drain(uint64_t& workNs, uint64_t& rowsDone)
{
    uint64_t sum = 0;
    uint64_t begin = nextRow.load(std::memory_order_relaxed);
    for (;;)
    {
        if (begin >= rowCount)
            return sum;
        const uint64_t left = rowCount - begin;
        const uint64_t size = std::min(left, std::max(minimumChunk, left / (uint64_t{runThreads} * 2)));
        if (!nextRow.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed))
            continue;
        const int64_t start = NowNs();
        sum += task(context, begin, begin + size);
        workNs += static_cast<uint64_t>(NowNs() - start);
        rowsDone += size;
        begin = nextRow.load(std::memory_order_relaxed);
    }
}

void WorkerPool::WorkerLoop()
{
    uint32_t seen = 0;
    for (;;)
    {
        AwaitChange(generation, seen, &sleeping);
        seen = generation.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_relaxed))
            return;
        if (calibrating.load(std::memory_order_relaxed))
        {
            NoteCalibrationWake();
            continue;
        }
        // Join, then look whether the run is still open: with both in one total order
        // either this thread sees it closed, or Run sees this thread inside and waits.
        active.fetch_add(1, std::memory_order_seq_cst);
        if (openRun.load(std::memory_order_seq_cst) == seen)
        {
            joined.fetch_add(1, std::memory_order_relaxed);
            uint64_t workNs = 0;
            uint64_t rowsDone = 0;
            total.fetch_add(Drain(workNs, rowsDone), std::memory_order_relaxed);
            workerNs.fetch_add(workNs, std::memory_order_relaxed);
        }
        if (active.fetch_sub(1, std::memory_order_acq_rel) == 1)
            WakeAllWaiters(active);
    }
}

} // namespace Tmpl
