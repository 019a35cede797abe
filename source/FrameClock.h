// The frame clock: a monotonic clock for spans and the calendar clock for report names, both
// in ticks of 100 ns, whole microseconds between two ticks, and the update step dt in units
// of a 30-frames-per-second frame. Stateless; the loops keep their own time stamps.
#pragma once

#include <cstdint>

namespace Tmpl
{

class FrameClock
{
public:
    static constexpr float MaxFrameTime = 333.3333f; // milliseconds: a step is never longer
    static constexpr float StepsPerMillisecond = 0.03f;
    // The profiling loop's dt: a 30-fps frame's milliseconds, passed on unconverted, so the
    // light advances 33.333332 degrees a frame.
    static constexpr float ProfilingStep = 33.333332f;
    static constexpr int64_t TicksPerSecond = 10000000;

    // The steady clock in ticks of 100 ns from some fixed start: it never goes back, whatever
    // is done to the calendar clock, so a span between two readings is never negative.
    static int64_t Now();
    // The calendar (system) clock in ticks of 100 ns since 1970: for names, never for spans.
    static int64_t CalendarNow();

    // Whole microseconds from one tick count of Now to a later one, cut toward zero.
    static int64_t Microseconds(int64_t from, int64_t to) { return (to - from) / 10; }

    // dt for a frame of the given microseconds: 33.3 ms gives 1.0, the cap gives 10.0.
    // A negative span (none comes from Now) counts as no time at all.
    static float Step(int64_t microseconds);

    // Ticks since 1970 rounded to the nearest whole second.
    static int64_t RoundToSeconds(int64_t ticks);
};

} // namespace Tmpl
