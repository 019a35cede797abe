// The frame clock's arithmetic: whole microseconds from 100-ns ticks, the step in
// 30-fps frames with its cap, rounding to the nearest second for report names, and which
// clock each reading comes from.
#include <gtest/gtest.h>

#include <chrono>

#include "FrameClock.h"

using Tmpl::FrameClock;

namespace
{

TEST(FrameClockTest, MicrosecondsAreCutTowardZero)
{
    EXPECT_EQ(FrameClock::Microseconds(0, 999), 99);
    EXPECT_EQ(FrameClock::Microseconds(1000, 1009), 0);
    EXPECT_EQ(FrameClock::Microseconds(5, 10000005), 1000000);
}

TEST(FrameClockTest, StepCountsThirtyFramesPerSecondFrames)
{
    EXPECT_FLOAT_EQ(FrameClock::Step(50000), 1.5f);
    EXPECT_FLOAT_EQ(FrameClock::Step(33333), 0.99999f);
    EXPECT_EQ(FrameClock::Step(0), 0.0f);
}

TEST(FrameClockTest, StepIsCappedAtTenFrames)
{
    const float cap = FrameClock::MaxFrameTime * 0.03f;
    EXPECT_FLOAT_EQ(cap, 10.0f);
    EXPECT_EQ(FrameClock::Step(1000000), cap);
    EXPECT_EQ(FrameClock::Step(333334), cap);
    EXPECT_LT(FrameClock::Step(333000), cap);
}

TEST(FrameClockTest, ClockSetBackGivesNoStep)
{
    EXPECT_EQ(FrameClock::Step(-40000), 0.0f);
}

TEST(FrameClockTest, RoundsTicksToTheNearestSecond)
{
    const int64_t second = FrameClock::TicksPerSecond;
    EXPECT_EQ(FrameClock::RoundToSeconds(9 * second + second / 2 - 1), 9);
    EXPECT_EQ(FrameClock::RoundToSeconds(9 * second + second / 2), 10);
    EXPECT_EQ(FrameClock::RoundToSeconds(10 * second), 10);
    EXPECT_EQ(FrameClock::RoundToSeconds(-second / 2 - 1), -1);
}

// Ticks of 100 ns of a standard clock, to compare the frame clock with.
template <class Clock> int64_t TicksOf(typename Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
               time.time_since_epoch())
        .count();
}

// Spans come from the steady clock, names from the calendar: each read around the call,
// whatever time either shows.
TEST(FrameClockTest, NowIsTheSteadyClockAndCalendarNowTheSystemClock)
{
    const int64_t before = TicksOf<std::chrono::steady_clock>(std::chrono::steady_clock::now());
    const int64_t now = FrameClock::Now();
    const int64_t after = TicksOf<std::chrono::steady_clock>(std::chrono::steady_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    const int64_t calendarBefore = TicksOf<std::chrono::system_clock>(std::chrono::system_clock::now());
    const int64_t calendar = FrameClock::CalendarNow();
    const int64_t calendarAfter = TicksOf<std::chrono::system_clock>(std::chrono::system_clock::now());
    EXPECT_LE(calendarBefore, calendar);
    EXPECT_LE(calendar, calendarAfter);
}

// Back-to-back readings, the way the loops take them: no span between two is negative.
TEST(FrameClockTest, SpanBetweenReadingsIsNeverNegative)
{
    int64_t last = FrameClock::Now();
    for (int k = 0; k < 100000; ++k)
    {
        const int64_t now = FrameClock::Now();
        ASSERT_GE(FrameClock::Microseconds(last, now), 0) << k;
        ASSERT_GE(now, last) << k;
        last = now;
    }
}

} // namespace
