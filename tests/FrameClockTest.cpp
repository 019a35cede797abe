// The frame clock's arithmetic: whole microseconds from 100-ns ticks, the step in
// 30-fps frames with its cap, and rounding to the nearest second for report names.
#include <gtest/gtest.h>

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

TEST(FrameClockTest, NowCountsHundredNanosecondTicksSince1970)
{
    const int64_t now = FrameClock::Now();
    // 2020-01-01 and 2100-01-01 in ticks bracket any plausible clock.
    EXPECT_GT(now, 1577836800LL * FrameClock::TicksPerSecond);
    EXPECT_LT(now, 4102444800LL * FrameClock::TicksPerSecond);
}

} // namespace
