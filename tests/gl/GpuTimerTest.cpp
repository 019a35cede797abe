// GpuTimer with a real context: frames are timed by real queries and their results come
// back in frame order without waiting, a frame that finds every query pending goes
// untimed, and no query is left running between frames.
#include <chrono>
#include <vector>

#include "GlContext.h"
#include "graphics/GpuTimer.h"

namespace Tmpl
{
namespace
{

class GpuTimerTest : public GlTest
{
protected:
    // Some GPU work to time: a few full clears of the window.
    static void Work()
    {
        const float colour[] = {0.2f, 0.4f, 0.6f, 1.0f};
        for (int k = 0; k < 8; ++k)
            glClearBufferfv(GL_COLOR, 0, colour);
    }
};

TEST_F(GpuTimerTest, FramesArriveInOrderWithoutWaitingAndNothingStaysRunning)
{
    GpuTimer timer;
    EXPECT_EQ(timer.GetLatestMicroseconds(), -1);
    std::vector<GpuTimer::Result> results;
    uint64_t begun = 0;
    // Frames until ten results or more came back by polling alone; a generous deadline for
    // a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (results.size() < 10 && std::chrono::steady_clock::now() < deadline)
    {
        if (timer.Begin(begun))
        {
            Work();
            timer.End();
            ++begun;
        }
        GLint current = -1;
        glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
        EXPECT_EQ(current, 0) << "a query is still running after End";
        EXPECT_LE(timer.GetPendingCount(), GpuTimer::QueryCount);
        glFlush();
        for (GpuTimer::Result result; timer.Poll(result);)
            results.push_back(result);
    }
    // One poll may bring several results at once.
    ASSERT_GE(results.size(), 10u) << "no timer results within the deadline";
    for (size_t k = 0; k < results.size(); ++k)
    {
        SCOPED_TRACE(testing::Message() << "result " << k);
        EXPECT_EQ(results[k].frame, k);
        EXPECT_GE(results[k].microseconds, 0);
    }
    EXPECT_EQ(timer.GetLatestMicroseconds(), results.back().microseconds);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GpuTimerTest, FrameFindingEveryQueryPendingGoesUntimedAndWaitCollectsTheRest)
{
    GpuTimer timer;
    // Nothing is collected in between: the ring fills and the next frame is refused.
    for (uint64_t frame = 0; frame < GpuTimer::QueryCount; ++frame)
    {
        ASSERT_TRUE(timer.Begin(frame)) << "frame " << frame;
        Work();
        timer.End();
    }
    EXPECT_FALSE(timer.Begin(GpuTimer::QueryCount));
    timer.End(); // after a refused Begin: changes nothing
    EXPECT_EQ(timer.GetPendingCount(), GpuTimer::QueryCount);

    std::vector<uint64_t> frames;
    for (GpuTimer::Result result; timer.Wait(result);)
        frames.push_back(result.frame);
    EXPECT_EQ(frames, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(timer.GetPendingCount(), 0u);

    // The ring is free again, and a Begin inside a running frame is refused.
    ASSERT_TRUE(timer.Begin(10));
    EXPECT_FALSE(timer.Begin(11));
    timer.End();
    GpuTimer::Result result;
    ASSERT_TRUE(timer.Wait(result));
    EXPECT_EQ(result.frame, 10u);
    EXPECT_FALSE(timer.Wait(result)) << "nothing is outstanding";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace Tmpl
