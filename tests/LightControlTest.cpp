// The light's step without a window: the position worked out from the angle before the
// rotation advances, the pass it owes after a turn, a new scene or logic, or while culling
// is off, and the culled count of the last pass that it keeps.
#include <gtest/gtest.h>

#include <cmath>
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
// on +z.
TEST(LightPositionTest, QuarterTurnsLieOnTheOrbit)
{
    struct Case
    {
        float degrees;
        Vec3 expected;
    };
    const Case cases[] = {
        {.degrees = 0.0f, .expected = {1000.0f, 10.0f, 0.0f}},
        {.degrees = 90.0f, .expected = {0.0f, 10.0f, 1000.0f}},
        {.degrees = 180.0f, .expected = {-1000.0f, 10.0f, 0.0f}},
        {.degrees = -90.0f, .expected = {0.0f, 10.0f, -1000.0f}},
        {.degrees = 450.0f, .expected = {0.0f, 10.0f, 1000.0f}},
    };
    for (const Case& c : cases)
    {
        const Vec3 position = LightPosition(c.degrees);
        EXPECT_NEAR(position.x, c.expected.x, 0.1f) << c.degrees;
        EXPECT_EQ(position.y, 10.0f) << c.degrees;
        EXPECT_NEAR(position.z, c.expected.z, 0.1f) << c.degrees;
    }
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
    EXPECT_EQ(light.GetPosition().x, std::cos(3.0f * Radians) * 1000.0f);
    EXPECT_EQ(light.GetPosition().z, std::sin(3.0f * Radians) * 1000.0f);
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
    EXPECT_EQ(logic.origins.back().x, std::cos(2.0f * Radians) * 1000.0f);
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
    EXPECT_EQ(FrameClock::ProfilingStep, static_cast<float>(1000.0 / 30.0));
    EXPECT_EQ(FrameClock::ProfilingStep, 33.333332f);
    float angle = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame(FrameClock::ProfilingStep);
        ASSERT_EQ(logic.origins.size(), static_cast<size_t>(frame + 1));
        EXPECT_EQ(logic.origins.back().x, std::cos(angle * Radians) * 1000.0f) << "frame " << frame;
        EXPECT_EQ(logic.origins.back().z, std::sin(angle * Radians) * 1000.0f) << "frame " << frame;
        angle += 33.333332f;
    }
    EXPECT_EQ(light.GetAngle(), angle);
}

} // namespace
} // namespace Tmpl
