// A preloaded library that moves the calendar clock (CLOCK_REALTIME, time, gettimeofday)
// to the second named by VOXELBENCH_FAKE_CLOCK (seconds since 1970) at the process's start;
// time then runs on from there, or back from there with VOXELBENCH_FAKE_CLOCK_BACKWARDS set
// (a clock set back over and over). Other clocks stay as they are.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace
{

using ClockGetTime = int (*)(clockid_t, timespec*);

ClockGetTime RealClockGetTime()
{
    static const auto real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

// Seconds to add to the real calendar clock, fixed on first use.
long long Offset()
{
    static const long long offset = []
    {
        const char* value = std::getenv("VOXELBENCH_FAKE_CLOCK");
        timespec now{};
        RealClockGetTime()(CLOCK_REALTIME, &now);
        return value ? std::atoll(value) - static_cast<long long>(now.tv_sec) : 0LL;
    }();
    return offset;
}

constexpr long long NanosecondsPerSecond = 1000000000LL;

long long Nanoseconds(const timespec& time)
{
    return static_cast<long long>(time.tv_sec) * NanosecondsPerSecond + time.tv_nsec;
}

// Mirrors the calendar around the moment of its first reading, so every later reading is earlier.
void RunBackwards(timespec& time)
{
    static const bool backwards = std::getenv("VOXELBENCH_FAKE_CLOCK_BACKWARDS") != nullptr;
    if (!backwards)
        return;
    static const long long start = Nanoseconds(time);
    const long long mirrored = 2 * start - Nanoseconds(time);
    time.tv_sec = static_cast<time_t>(mirrored / NanosecondsPerSecond);
    time.tv_nsec = static_cast<long>(mirrored % NanosecondsPerSecond);
}

bool IsCalendar(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time)
{
    const int result = RealClockGetTime()(clock, time);
    if (result == 0 && IsCalendar(clock))
    {
        RunBackwards(*time);
        time->tv_sec += static_cast<time_t>(Offset());
    }
    return result;
}

extern "C" time_t time(time_t* out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out)
        *out = now.tv_sec;
    return now.tv_sec;
}

extern "C" int gettimeofday(timeval* out, void*)
{
    timespec now{};
    const int result = clock_gettime(CLOCK_REALTIME, &now);
    out->tv_sec = now.tv_sec;
    out->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    return result;
}
