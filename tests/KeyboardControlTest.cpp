// The keyboard control without a window: the key table (held keys scaled by dt, switches at
// the release, their order within a frame), the key arrays, the camera's eye, and the light
// step with the culling pass it runs and the culled count it keeps.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "FrameClock.h"
#include "KeyboardControl.h"
#include "logic/Logic.h"

namespace Tmpl
{
namespace
{

// Records what the keys asked of the application.
struct RecordingListener : KeyboardControl::Listener
{
    void ChangeScene(SceneSize size) override { scenes.push_back(size); }
    void SwitchLogic(LogicType type) override { logics.push_back(type); }

    std::vector<SceneSize> scenes;
    std::vector<LogicType> logics;
};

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

std::string Describe(const Settings& s)
{
    std::ostringstream text;
    text << "logic " << static_cast<int>(s.logicType) << ", camera " << static_cast<int>(s.cameraMode)
         << ", scene " << static_cast<int>(s.sceneSize) << ", rotation " << s.lightRotation << ", culling "
         << s.culling << ", help " << s.showHelp << ", culled state " << s.showCulledState;
    return text.str();
}

class KeyboardControlTest : public ::testing::Test
{
protected:
    void Press(int32_t key) { control.OnKey(key, GLFW_PRESS); }
    void Release(int32_t key) { control.OnKey(key, GLFW_RELEASE); }
    void Tap(int32_t key)
    {
        Press(key);
        Release(key);
    }
    // One frame of dt 1 after the given keys were pressed and released: input, then the light.
    void Frame(std::initializer_list<int32_t> taps = {})
    {
        for (const int32_t key : taps)
            Tap(key);
        control.HandleInput(1.0f, settings);
        control.UpdateLight(1.0f, settings, logic);
    }
    // Computes the light once so that it is no longer dirty.
    void SettleLight()
    {
        Settings still;
        still.lightRotation = false;
        control.UpdateLight(0.0f, still, logic);
        ASSERT_FALSE(control.IsLightDirty());
    }

    RecordingListener listener;
    CountingLogic logic;
    KeyboardControl control{listener};
    Settings settings;
};

// One frame of keys, from a settled light, with dt = 2 so that scaling shows.
struct KeyCase
{
    const char* name;
    Settings before;
    std::vector<int32_t> held;
    std::vector<int32_t> tapped; // pressed and released before the frame
    Settings after;
    float cameraAngle;
    float cameraDistance;
    float lightAngle;
    bool lightDirty;
    std::vector<SceneSize> scenes;
    std::vector<LogicType> logics;
};

constexpr float Dt = 2.0f;
constexpr Settings Paused = {.lightRotation = false};
constexpr Settings LightCamera = {.cameraMode = CameraMode::Light};
constexpr Settings NoCulling = {.culling = false};

const KeyCase KeyCases[] = {
    {"A turns the camera up", {}, {GLFW_KEY_A}, {}, {}, 47.0f, 5000.0f, 0.0f, false, {}, {}},
    {"D turns the camera down", {}, {GLFW_KEY_D}, {}, {}, 43.0f, 5000.0f, 0.0f, false, {}, {}},
    {"W moves the camera closer", {}, {GLFW_KEY_W}, {}, {}, 45.0f, 4980.0f, 0.0f, false, {}, {}},
    {"S moves the camera away", {}, {GLFW_KEY_S}, {}, {}, 45.0f, 5020.0f, 0.0f, false, {}, {}},
    {"Left Shift makes A five times faster",
     {},
     {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_A},
     {},
     {},
     55.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"Left Shift makes W five times faster",
     {},
     {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_W},
     {},
     {},
     45.0f,
     4900.0f,
     0.0f,
     false,
     {},
     {}},
    {"A, D, W, S together",
     {},
     {GLFW_KEY_A, GLFW_KEY_D, GLFW_KEY_W, GLFW_KEY_S},
     {},
     {},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"A, D, W, S do nothing in the light camera",
     LightCamera,
     {GLFW_KEY_A, GLFW_KEY_W},
     {},
     LightCamera,
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"J turns the paused light back", Paused, {GLFW_KEY_J}, {}, Paused, 45.0f, 5000.0f, -2.0f, true, {}, {}},
    {"K turns the paused light on", Paused, {GLFW_KEY_K}, {}, Paused, 45.0f, 5000.0f, 2.0f, true, {}, {}},
    {"J does nothing while the light rotates", {}, {GLFW_KEY_J}, {}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"K does nothing while the light rotates", {}, {GLFW_KEY_K}, {}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"Space pauses the light", {}, {}, {GLFW_KEY_SPACE}, Paused, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"Space resumes the light", Paused, {}, {GLFW_KEY_SPACE}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"J held while Space pauses: J waits for the next frame",
     {},
     {GLFW_KEY_J},
     {GLFW_KEY_SPACE},
     Paused,
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"K held while Space resumes: K still acts this frame",
     Paused,
     {GLFW_KEY_K},
     {GLFW_KEY_SPACE},
     {},
     45.0f,
     5000.0f,
     2.0f,
     true,
     {},
     {}},
    {"1 on the small scene does nothing", {}, {}, {GLFW_KEY_1}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"2 builds the medium scene",
     {},
     {},
     {GLFW_KEY_2},
     {.sceneSize = SceneSize::Medium},
     45.0f,
     5000.0f,
     0.0f,
     true,
     {SceneSize::Medium},
     {}},
    {"3 builds the large scene",
     {},
     {},
     {GLFW_KEY_3},
     {.sceneSize = SceneSize::Large},
     45.0f,
     5000.0f,
     0.0f,
     true,
     {SceneSize::Large},
     {}},
    {"1 on the medium scene builds the small one",
     {.sceneSize = SceneSize::Medium},
     {},
     {GLFW_KEY_1},
     {},
     45.0f,
     5000.0f,
     0.0f,
     true,
     {SceneSize::Small},
     {}},
    {"1, 2, 3 in one frame: each in turn, the last one stays",
     {},
     {},
     {GLFW_KEY_3, GLFW_KEY_1, GLFW_KEY_2},
     {.sceneSize = SceneSize::Large},
     45.0f,
     5000.0f,
     0.0f,
     true,
     {SceneSize::Medium, SceneSize::Large},
     {}},
    {"2 on the medium scene does nothing",
     {.sceneSize = SceneSize::Medium},
     {},
     {GLFW_KEY_2},
     {.sceneSize = SceneSize::Medium},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"C turns culling off", {}, {}, {GLFW_KEY_C}, NoCulling, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"C turns culling on", NoCulling, {}, {GLFW_KEY_C}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"F shows the culled state",
     {},
     {},
     {GLFW_KEY_F},
     {.showCulledState = true},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"F hides the culled state",
     {.showCulledState = true},
     {},
     {GLFW_KEY_F},
     {},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"F does nothing with culling off",
     NoCulling,
     {},
     {GLFW_KEY_F},
     NoCulling,
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"F after C turns culling on",
     NoCulling,
     {},
     {GLFW_KEY_F, GLFW_KEY_C},
     {.showCulledState = true},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"F after C turns culling off",
     {},
     {},
     {GLFW_KEY_F, GLFW_KEY_C},
     NoCulling,
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"R selects the data-oriented logic",
     {},
     {},
     {GLFW_KEY_R},
     {.logicType = LogicType::DataOriented},
     45.0f,
     5000.0f,
     0.0f,
     true,
     {},
     {LogicType::DataOriented}},
    {"R selects the object-oriented logic",
     {.logicType = LogicType::DataOriented},
     {},
     {GLFW_KEY_R},
     {},
     45.0f,
     5000.0f,
     0.0f,
     true,
     {},
     {LogicType::ObjectOriented}},
    {"G selects the light camera", {}, {}, {GLFW_KEY_G}, LightCamera, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"G returns to the free camera", LightCamera, {}, {GLFW_KEY_G}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"H shows the help", {}, {}, {GLFW_KEY_H}, {.showHelp = true}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"H hides the help", {.showHelp = true}, {}, {GLFW_KEY_H}, {}, 45.0f, 5000.0f, 0.0f, false, {}, {}},
    {"A held key is no switch",
     {},
     {GLFW_KEY_H, GLFW_KEY_R, GLFW_KEY_2, GLFW_KEY_SPACE},
     {},
     {},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
    {"A released key no longer moves",
     {},
     {},
     {GLFW_KEY_A, GLFW_KEY_W},
     {},
     45.0f,
     5000.0f,
     0.0f,
     false,
     {},
     {}},
};

TEST_F(KeyboardControlTest, KeyTable)
{
    for (const KeyCase& c : KeyCases)
    {
        RecordingListener caseListener;
        KeyboardControl caseControl(caseListener);
        Settings still;
        still.lightRotation = false;
        caseControl.UpdateLight(0.0f, still, logic);
        for (const int32_t key : c.held)
            caseControl.OnKey(key, GLFW_PRESS);
        for (const int32_t key : c.tapped)
        {
            caseControl.OnKey(key, GLFW_PRESS);
            caseControl.OnKey(key, GLFW_RELEASE);
        }
        Settings state = c.before;
        caseControl.HandleInput(Dt, state);

        EXPECT_EQ(Describe(state), Describe(c.after)) << c.name;
        EXPECT_EQ(caseControl.GetCameraAngle(), c.cameraAngle) << c.name;
        EXPECT_EQ(caseControl.GetCameraDistance(), c.cameraDistance) << c.name;
        EXPECT_EQ(caseControl.GetLightAngle(), c.lightAngle) << c.name;
        EXPECT_EQ(caseControl.IsLightDirty(), c.lightDirty) << c.name;
        EXPECT_EQ(caseListener.scenes, c.scenes) << c.name;
        EXPECT_EQ(caseListener.logics, c.logics) << c.name;
        for (const int32_t key : c.tapped)
            EXPECT_FALSE(caseControl.IsReleased(key)) << c.name << ": release of " << key << " kept";
    }
}

TEST_F(KeyboardControlTest, ReleaseEndsTheHoldAndActsOnce)
{
    Press(GLFW_KEY_A);
    EXPECT_TRUE(control.IsHeld(GLFW_KEY_A));
    control.HandleInput(1.0f, settings);
    Release(GLFW_KEY_A);
    EXPECT_FALSE(control.IsHeld(GLFW_KEY_A));
    EXPECT_TRUE(control.IsReleased(GLFW_KEY_A));
    control.HandleInput(1.0f, settings);
    control.HandleInput(1.0f, settings);
    EXPECT_EQ(control.GetCameraAngle(), 46.0f);

    // Held for several frames, H toggles once, at the release.
    Press(GLFW_KEY_H);
    for (int frame = 0; frame < 5; ++frame)
        control.HandleInput(1.0f, settings);
    EXPECT_FALSE(settings.showHelp);
    Release(GLFW_KEY_H);
    control.HandleInput(1.0f, settings);
    control.HandleInput(1.0f, settings);
    EXPECT_TRUE(settings.showHelp);
}

TEST_F(KeyboardControlTest, RepeatsAndUnknownKeysChangeNothing)
{
    control.OnKey(GLFW_KEY_A, GLFW_REPEAT);
    EXPECT_FALSE(control.IsHeld(GLFW_KEY_A));
    // GLFW's -1 for keys it cannot name, and 348 (Menu), lie outside the arrays.
    control.OnKey(GLFW_KEY_UNKNOWN, GLFW_PRESS);
    control.OnKey(GLFW_KEY_MENU, GLFW_PRESS);
    control.OnKey(GLFW_KEY_MENU, GLFW_RELEASE);
    EXPECT_FALSE(control.IsHeld(GLFW_KEY_UNKNOWN));
    EXPECT_FALSE(control.IsReleased(GLFW_KEY_MENU));
    control.OnKey(GLFW_KEY_RIGHT_SUPER, GLFW_PRESS);
    EXPECT_TRUE(control.IsHeld(GLFW_KEY_RIGHT_SUPER));
    control.HandleInput(1.0f, settings);
    EXPECT_EQ(Describe(settings), Describe(Settings{}));
    EXPECT_EQ(control.GetCameraAngle(), 45.0f);
}

TEST_F(KeyboardControlTest, EyeOrbitsTheOriginAndGReturnsItWhereItWas)
{
    const float diagonal = 5000.0f * std::cos(45.0f * Radians);
    EXPECT_NEAR(control.GetEye(settings).x, diagonal, 0.01f);
    EXPECT_EQ(control.GetEye(settings).y, 0.0f);
    EXPECT_NEAR(control.GetEye(settings).z, diagonal, 0.01f);

    Press(GLFW_KEY_A);
    control.HandleInput(10.0f, settings);
    Release(GLFW_KEY_A);
    control.HandleInput(1.0f, settings);
    const Vec3 free = control.GetEye(settings);

    SettleLight();
    Tap(GLFW_KEY_G);
    control.HandleInput(1.0f, settings);
    const Vec3 light = control.GetEye(settings);
    EXPECT_EQ(light.x, control.GetLightPosition().x);
    EXPECT_EQ(light.y, 10.0f);
    EXPECT_EQ(light.z, control.GetLightPosition().z);
    Press(GLFW_KEY_W);
    control.HandleInput(10.0f, settings);
    Release(GLFW_KEY_W);

    Tap(GLFW_KEY_G);
    control.HandleInput(1.0f, settings);
    EXPECT_EQ(settings.cameraMode, CameraMode::Free);
    EXPECT_EQ(control.GetEye(settings).x, free.x);
    EXPECT_EQ(control.GetEye(settings).z, free.z);
}

TEST_F(KeyboardControlTest, HoldingWCarriesTheEyeThroughTheOrigin)
{
    Press(GLFW_KEY_LEFT_SHIFT);
    Press(GLFW_KEY_W);
    for (int frame = 0; frame < 11; ++frame)
        control.HandleInput(10.0f, settings);
    EXPECT_EQ(control.GetCameraDistance(), -500.0f);
    EXPECT_LT(control.GetEye(settings).x, 0.0f);
    EXPECT_LT(control.GetEye(settings).z, 0.0f);
}

TEST_F(KeyboardControlTest, LightIsRecomputedFromTheAngleBeforeTheFramesAdvance)
{
    control.UpdateLight(3.0f, settings, logic);
    EXPECT_EQ(control.GetLightPosition().x, 1000.0f);
    EXPECT_EQ(control.GetLightPosition().y, 10.0f);
    EXPECT_EQ(control.GetLightPosition().z, 0.0f);
    EXPECT_EQ(control.GetLightAngle(), 3.0f);
    EXPECT_TRUE(control.IsLightDirty());
    control.UpdateLight(3.0f, settings, logic);
    EXPECT_EQ(control.GetLightPosition().x, std::cos(3.0f * Radians) * 1000.0f);
    EXPECT_EQ(control.GetLightPosition().z, std::sin(3.0f * Radians) * 1000.0f);
    ASSERT_EQ(logic.origins.size(), 2u);
    EXPECT_EQ(logic.origins[1].z, control.GetLightPosition().z);
}

// Paused with Space, the light runs no more passes, and the count of the last one stays.
TEST_F(KeyboardControlTest, CulledCountOfTheLastPassIsKept)
{
    logic.culled = 1234;
    control.UpdateLight(1.0f, settings, logic);
    EXPECT_EQ(control.GetCulledCount(settings), 1234u);

    Tap(GLFW_KEY_SPACE);
    control.HandleInput(1.0f, settings);
    for (int frame = 0; frame < 3; ++frame)
    {
        control.UpdateLight(1.0f, settings, logic);
        EXPECT_EQ(control.GetCulledCount(settings), 1234u) << "frame " << frame;
    }
    EXPECT_EQ(logic.origins.size(), 2u); // the first frame and the one that was still owed
    EXPECT_FALSE(control.IsLightDirty());

    // K moves the light: one pass, and its count from then on.
    logic.culled = 99;
    Press(GLFW_KEY_K);
    control.HandleInput(1.0f, settings);
    Release(GLFW_KEY_K);
    control.UpdateLight(1.0f, settings, logic);
    control.HandleInput(1.0f, settings);
    control.UpdateLight(1.0f, settings, logic);
    EXPECT_EQ(logic.origins.size(), 3u);
    EXPECT_EQ(control.GetCulledCount(settings), 99u);
}

// Nothing is hidden without culling; the pass it skipped is run when culling returns, so
// the flags and the count are never those of an older light, scene or logic.
TEST_F(KeyboardControlTest, WithoutCullingNothingIsCulledAndThePassIsOwed)
{
    settings.lightRotation = false;
    logic.culled = 50;
    Frame();
    ASSERT_EQ(logic.origins.size(), 1u);

    Frame({GLFW_KEY_C});
    EXPECT_EQ(control.GetCulledCount(settings), 0u);
    // C back on with nothing changed: no pass of its own.
    Frame({GLFW_KEY_C});
    EXPECT_EQ(logic.origins.size(), 1u);
    EXPECT_EQ(control.GetCulledCount(settings), 50u);

    // A new scene while culling is off: the pass waits for culling to come back.
    logic.culled = 70;
    Frame({GLFW_KEY_C});
    Frame({GLFW_KEY_2});
    Frame();
    EXPECT_EQ(logic.origins.size(), 1u);
    EXPECT_EQ(control.GetCulledCount(settings), 0u);
    Frame({GLFW_KEY_C});
    EXPECT_EQ(logic.origins.size(), 2u);
    EXPECT_EQ(control.GetCulledCount(settings), 70u);
}

// The profiling loop passes its fixed step as dt: the light advances 33.333332 degrees a
// frame and every frame runs a pass.
TEST_F(KeyboardControlTest, ProfilingStepTurnsTheLightAThirtiethOfASecondInMilliseconds)
{
    EXPECT_EQ(FrameClock::ProfilingStep, static_cast<float>(1000.0 / 30.0));
    EXPECT_EQ(FrameClock::ProfilingStep, 33.333332f);
    float angle = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
    {
        control.UpdateLight(FrameClock::ProfilingStep, settings, logic);
        ASSERT_EQ(logic.origins.size(), static_cast<size_t>(frame + 1));
        EXPECT_EQ(logic.origins.back().x, std::cos(angle * Radians) * 1000.0f) << "frame " << frame;
        EXPECT_EQ(logic.origins.back().z, std::sin(angle * Radians) * 1000.0f) << "frame " << frame;
        angle += 33.333332f;
    }
    EXPECT_EQ(control.GetLightAngle(), angle);
}

} // namespace
} // namespace Tmpl
