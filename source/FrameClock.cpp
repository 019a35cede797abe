// The frame clock on std::chrono::system_clock, converted to 100-ns ticks.
#include "FrameClock.h"

#include <chrono>

namespace Tmpl
{

int64_t FrameClock::Now()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, TicksPerSecond>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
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
