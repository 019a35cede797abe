// The frame clock: spans on the standard library's steady clock, names on the platform
// layer's calendar clock (which stays right past 2262), both in 100-ns ticks.
#include "FrameClock.h"

#include <chrono>

#include "base/Utils.h"

namespace Tmpl
{

int64_t FrameClock::Now()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, TicksPerSecond>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t FrameClock::CalendarNow()
{
    return SystemClockTicks();
}

float FrameClock::Step(int64_t microseconds)
{
    if (microseconds < 0)
        microseconds = 0;
    float ms = static_cast<float>(microseconds) * 0.001f;
    if (ms >= MaxFrameTime)
        ms = MaxFrameTime;
    return ms * StepsPerMillisecond;
}

int64_t FrameClock::RoundToSeconds(int64_t ticks)
{
    const int64_t half = TicksPerSecond / 2;
    // Floor division keeps the rounding right before 1970 too.
    const int64_t shifted = ticks + half;
    int64_t seconds = shifted / TicksPerSecond;
    if (shifted % TicksPerSecond < 0)
        --seconds;
    return seconds;
}

} // namespace Tmpl
