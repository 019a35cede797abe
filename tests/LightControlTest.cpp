// The light's step without a window: the position worked out from the angle before the
// rotation advances, the pass it owes after a turn, a new scene or logic, or while culling
// is off, and the culled count of the last pass that it keeps.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "FrameClock.h"
#include "LightControl.h"
#include "logic/Light.h"
#include "logic/Logic.h"

namespace Tmpl
{
namespace
{

// A logic that reports a fixed culled count and remembers every origin it was given.
struct CountingLogic : Logic
{
    bool Initialize(const Settings&, const std::vector<Voxel>&) override { return true; }
    uint64_t Update(const Settings&, const Vec3& origin) override
    {
        origins.push_back(origin);
        return culled;
    }
    uint64_t FillVertices(const Settings&, void*) override { return 0; }

    uint64_t culled = 0;
    std::vector<Vec3> origins;
};

class LightControlTest : public ::testing::Test
{
protected:
    void Frame(float dt = 1.0f) { light.Update(dt, settings, logic); }

    CountingLogic logic;
    LightControl light;
    Settings settings;
};

// The orbit: radius 1000 around the y axis at height 10, angles in degrees, 0 on +x and 90
// on +z. The expected points are worked by hand (1000 cos, 1000 sin of the angle, to seven
// figures); float rounding of the angle moves them by about 1e-4.
struct OrbitCase
{
    float degrees;
    Vec3 expected;
};

constexpr OrbitCase OrbitCases[] = {
    {.degrees = 0.0f, .expected = {1000.0f, 10.0f, 0.0f}},
    {.degrees = 2.0f, .expected = {999.3908f, 10.0f, 34.89950f}},
    {.degrees = 3.0f, .expected = {998.6295f, 10.0f, 52.33596f}},
    {.degrees = 30.0f, .expected = {866.0254f, 10.0f, 500.0f}},
    {.degrees = 45.0f, .expected = {707.1068f, 10.0f, 707.1068f}},
    {.degrees = 90.0f, .expected = {0.0f, 10.0f, 1000.0f}},
    {.degrees = 120.0f, .expected = {-500.0f, 10.0f, 866.0254f}},
    {.degrees = 180.0f, .expected = {-1000.0f, 10.0f, 0.0f}},
    {.degrees = 225.0f, .expected = {-707.1068f, 10.0f, -707.1068f}},
    {.degrees = -30.0f, .expected = {866.0254f, 10.0f, -500.0f}},
    {.degrees = -90.0f, .expected = {0.0f, 10.0f, -1000.0f}},
    {.degrees = 450.0f, .expected = {0.0f, 10.0f, 1000.0f}},
};

void ExpectOnOrbit(const Vec3& position, const Vec3& expected, float degrees)
{
    EXPECT_NEAR(position.x, expected.x, 0.01f) << degrees << " degrees";
    EXPECT_EQ(position.y, 10.0f) << degrees << " degrees";
    EXPECT_NEAR(position.z, expected.z, 0.01f) << degrees << " degrees";
}

const Vec3& Expected(float degrees)
{
    for (const OrbitCase& c : OrbitCases)
        if (c.degrees == degrees)
            return c.expected;
    ADD_FAILURE() << "no worked point for " << degrees << " degrees";
    return OrbitCases[0].expected;
}

TEST(LightPositionTest, PointsOfTheOrbitMatchTheirWorkedValues)
{
    for (const OrbitCase& c : OrbitCases)
        ExpectOnOrbit(LightPosition(c.degrees), c.expected, c.degrees);
}

TEST_F(LightControlTest, LightIsRecomputedFromTheAngleBeforeTheFramesAdvance)
{
    Frame(3.0f);
    EXPECT_EQ(light.GetPosition().x, 1000.0f);
    EXPECT_EQ(light.GetPosition().y, 10.0f);
    EXPECT_EQ(light.GetPosition().z, 0.0f);
    EXPECT_EQ(light.GetAngle(), 3.0f);
    EXPECT_TRUE(light.IsDirty());
    Frame(3.0f);
    ExpectOnOrbit(light.GetPosition(), Expected(3.0f), 3.0f);
    ASSERT_EQ(logic.origins.size(), 2u);
    EXPECT_EQ(logic.origins[1].z, light.GetPosition().z);
}

// Paused, the light runs no more passes, and the count of the last one stays.
TEST_F(LightControlTest, CulledCountOfTheLastPassIsKept)
{
    logic.culled = 1234;
    Frame();
    EXPECT_EQ(light.GetCulledCount(settings), 1234u);

    settings.lightRotation = false;
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame();
        EXPECT_EQ(light.GetCulledCount(settings), 1234u) << "frame " << frame;
    }
    EXPECT_EQ(logic.origins.size(), 2u); // the first frame and the one that was still owed
    EXPECT_FALSE(light.IsDirty());

    // A turn moves the light: one pass, and its count from then on.
    logic.culled = 99;
    light.Turn(1.0f);
    Frame();
    Frame();
    EXPECT_EQ(logic.origins.size(), 3u);
    EXPECT_EQ(light.GetCulledCount(settings), 99u);
    ExpectOnOrbit(logic.origins.back(), Expected(2.0f), 2.0f);
}

// Nothing is hidden without culling; the pass it skipped is run when culling returns, so
// the flags and the count are never those of an older light, scene or logic.
TEST_F(LightControlTest, WithoutCullingNothingIsCulledAndThePassIsOwed)
{
    settings.lightRotation = false;
    logic.culled = 50;
    Frame();
    ASSERT_EQ(logic.origins.size(), 1u);

    settings.culling = false;
    Frame();
    EXPECT_EQ(light.GetCulledCount(settings), 0u);
    // Culling back on with nothing changed: no pass of its own.
    settings.culling = true;
    Frame();
    EXPECT_EQ(logic.origins.size(), 1u);
    EXPECT_EQ(light.GetCulledCount(settings), 50u);

    // A new scene while culling is off: the pass waits for culling to come back.
    logic.culled = 70;
    settings.culling = false;
    light.Invalidate();
    Frame();
    Frame();
    EXPECT_EQ(logic.origins.size(), 1u);
    EXPECT_EQ(light.GetCulledCount(settings), 0u);
    EXPECT_TRUE(light.IsDirty());
    settings.culling = true;
    Frame();
    EXPECT_EQ(logic.origins.size(), 2u);
    EXPECT_EQ(light.GetCulledCount(settings), 70u);
}

// Another logic or scene under a light that stayed still gets its own pass, from the same spot.
TEST_F(LightControlTest, InvalidateRunsThePassAgainFromTheSameLight)
{
    settings.lightRotation = false;
    Frame();
    light.Invalidate();
    Frame();
    ASSERT_EQ(logic.origins.size(), 2u);
    EXPECT_EQ(logic.origins[1].x, logic.origins[0].x);
    EXPECT_EQ(logic.origins[1].z, logic.origins[0].z);
    EXPECT_EQ(light.GetAngle(), 0.0f);
}

// The profiling loop passes its fixed step as dt: the light advances 33.333332 degrees a
// frame and every frame runs a pass.
TEST_F(LightControlTest, ProfilingStepTurnsTheLightAThirtiethOfASecondInMilliseconds)
{
    // Each frame's pass is lit from the angle before its step, worked by hand.
    const OrbitCase frames[] = {
        {.degrees = 0.0f, .expected = {1000.0f, 10.0f, 0.0f}},
        {.degrees = 33.333332f, .expected = {835.4878f, 10.0f, 549.5090f}},
        {.degrees = 66.666664f, .expected = {396.0798f, 10.0f, 918.2161f}},
    };
    for (size_t frame = 0; frame < std::size(frames); ++frame)
    {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        Frame(FrameClock::ProfilingStep);
        ASSERT_EQ(logic.origins.size(), frame + 1);
        ExpectOnOrbit(logic.origins.back(), frames[frame].expected, frames[frame].degrees);
    }
    EXPECT_EQ(light.GetAngle(), 33.333332f + 33.333332f + 33.333332f);
}

} // namespace
} // namespace Tmpl
