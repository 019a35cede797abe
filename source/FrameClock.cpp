// The frame clock on the system's calendar clock in 100-ns ticks (the platform layer's,
// which stays right past 2262).
#include "FrameClock.h"

#include "base/Utils.h"

namespace Tmpl
{

int64_t FrameClock::Now()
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
