// The keyboard control without a window: the key table (held keys scaled by dt, switches at
// the release, their order within a frame), the key arrays, and the camera's eye as the keys
// move it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Camera.h"
#include "KeyboardControl.h"
#include "LightControl.h"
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
    void WriteBenchCommand() override { ++benchCommands; }
    void RequestClose() override { ++closes; }

    // Kept in call order, so a case can check the sequence of requests within one frame as well as
    // the last one.
    std::vector<SceneSize> scenes;
    std::vector<LogicType> logics;
    int benchCommands = 0;
    int closes = 0;
};

// Stands in for a design where the light needs one to compute its position.
struct IdleLogic : Logic
{
    bool Initialize(const Settings&, const std::vector<Voxel>&) override { return true; }
    uint64_t Update(const Settings&, const Vec3&) override { return 0; }
    uint64_t FillVertices(const Settings&, void*) override { return 0; }
};

// Joins nine settings into one line of text, so that a single comparison covers them and a
// mismatch prints both states in full. Enums appear as their numbers and flags as 0 or 1. A
// setting left out of this text is not compared by the tests that rely on it.
std::string Describe(const Settings& s)
{
    std::ostringstream text;
    text << "logic " << static_cast<int>(s.logicType) << ", camera " << static_cast<int>(s.cameraMode)
         << ", scene " << static_cast<int>(s.sceneSize) << ", rotation " << s.lightRotation << ", culling "
         << s.culling << ", help " << s.showHelp << ", culled state " << s.showCulledState << ", detail "
         << s.showDetail << ", before pruned " << static_cast<int>(s.previousLogic);
    return text.str();
}

class KeyboardControlTest : public ::testing::Test
{
protected:
    void Press(int32_t key) { control.OnKey(key, GLFW_PRESS); }
    void Release(int32_t key) { control.OnKey(key, GLFW_RELEASE); }
    // Leaves the key up with its release recorded; apart from Esc, which acts inside OnKey,
    // nothing happens until the next Input.
    void Tap(int32_t key)
    {
        Press(key);
        Release(key);
    }
    void Input(float dt) { control.HandleInput(dt, settings, camera, light); }
    // Worked out anew at each call from the current settings, camera and light, so a switch of
    // camera mode shows without a further step.
    Vec3 Eye() const { return camera.GetEye(settings, light.GetPosition()); }

    RecordingListener listener;
    // Built from listener, which therefore has to be declared first.
    KeyboardControl control{listener};
    Camera camera;
    LightControl light;
    IdleLogic idleLogic;
    Settings settings;
};

// One frame of keys with dt = 2, so that scaling shows, from a light that owes no pass.
struct KeyCase
{
    const char* name;
    Settings before = {};
    std::vector<int32_t> held = {};
    std::vector<int32_t> tapped = {};   // pressed and released before the frame
    std::optional<Settings> after = {}; // absent: the settings stay as before
    // The defaults of the expected values are those of a fresh camera and light and of a listener
    // that heard nothing, so a case names only what differs. A value that is left out is still
    // checked against its default.
    float cameraAngle = 45.0f;
    float cameraDistance = 5000.0f;
    float lightAngle = 0.0f;
    bool lightTurned = false; // the light owes a pass after the frame
    std::vector<SceneSize> scenes = {};
    std::vector<LogicType> logics = {};
    int benchCommands = 0;
    int closes = 0;
};

// One unit of dt turns the camera by 1 degree and moves it by 10, and Left Shift multiplies both
// by five. With 2, A gives 45 + 2 = 47, W gives 5000 - 20 = 4980, and Left Shift with W gives 5000
// - 100 = 4900.
constexpr float Dt = 2.0f;
constexpr Settings Paused = {.lightRotation = false};
constexpr Settings LightCamera = {.cameraMode = CameraMode::Light};
constexpr Settings NoCulling = {.culling = false};
constexpr Settings MediumScene = {.sceneSize = SceneSize::Medium};
// P in the pruned logic goes back to previousLogic, so this state leads to DataOriented.
constexpr Settings PrunedAfterDod = {.logicType = LogicType::Pruned,
                                     .previousLogic = LogicType::DataOriented};

// The order in tapped is the order of the key events, not the order in which they act: HandleInput
// works through released keys in an order of its own. For {3, 1, 2} on the small scene, 1 changes
// nothing, 2 builds the medium scene and 3 the large one. Likewise C acts before F, V before R and
// R before P. Held keys come before released ones: K still turns a light that Space resumes in the
// same frame, while J gains nothing from a pause made in that frame.
const KeyCase KeyCases[] = {
    {.name = "A turns the camera up", .held = {GLFW_KEY_A}, .cameraAngle = 47.0f},
    {.name = "D turns the camera down", .held = {GLFW_KEY_D}, .cameraAngle = 43.0f},
    {.name = "W moves the camera closer", .held = {GLFW_KEY_W}, .cameraDistance = 4980.0f},
    {.name = "S moves the camera away", .held = {GLFW_KEY_S}, .cameraDistance = 5020.0f},
    {.name = "Left Shift makes A five times faster",
     .held = {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_A},
     .cameraAngle = 55.0f},
    {.name = "Left Shift makes W five times faster",
     .held = {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_W},
     .cameraDistance = 4900.0f},
    {.name = "A, D, W, S together", .held = {GLFW_KEY_A, GLFW_KEY_D, GLFW_KEY_W, GLFW_KEY_S}},
    {.name = "A, D, W, S do nothing in the light camera",
     .before = LightCamera,
     .held = {GLFW_KEY_A, GLFW_KEY_D, GLFW_KEY_W, GLFW_KEY_S}},
    {.name = "J turns the paused light back",
     .before = Paused,
     .held = {GLFW_KEY_J},
     .lightAngle = -2.0f,
     .lightTurned = true},
    {.name = "K turns the paused light on",
     .before = Paused,
     .held = {GLFW_KEY_K},
     .lightAngle = 2.0f,
     .lightTurned = true},
    {.name = "J does nothing while the light rotates", .held = {GLFW_KEY_J}},
    {.name = "K does nothing while the light rotates", .held = {GLFW_KEY_K}},
    {.name = "Space pauses the light", .tapped = {GLFW_KEY_SPACE}, .after = Paused},
    {.name = "Space resumes the light", .before = Paused, .tapped = {GLFW_KEY_SPACE}, .after = Settings{}},
    {.name = "J held while Space pauses: J waits for the next frame",
     .held = {GLFW_KEY_J},
     .tapped = {GLFW_KEY_SPACE},
     .after = Paused},
    {.name = "K held while Space resumes: K still acts this frame",
     .before = Paused,
     .held = {GLFW_KEY_K},
     .tapped = {GLFW_KEY_SPACE},
     .after = Settings{},
     .lightAngle = 2.0f,
     .lightTurned = true},
    {.name = "1 on the small scene does nothing", .tapped = {GLFW_KEY_1}},
    {.name = "2 builds the medium scene",
     .tapped = {GLFW_KEY_2},
     .after = MediumScene,
     .scenes = {SceneSize::Medium}},
    {.name = "3 builds the large scene",
     .tapped = {GLFW_KEY_3},
     .after = Settings{.sceneSize = SceneSize::Large},
     .scenes = {SceneSize::Large}},
    {.name = "1 on the medium scene builds the small one",
     .before = MediumScene,
     .tapped = {GLFW_KEY_1},
     .after = Settings{},
     .scenes = {SceneSize::Small}},
    {.name = "1, 2, 3 in one frame: each in turn, the last one stays",
     .tapped = {GLFW_KEY_3, GLFW_KEY_1, GLFW_KEY_2},
     .after = Settings{.sceneSize = SceneSize::Large},
     .scenes = {SceneSize::Medium, SceneSize::Large}},
    {.name = "2 on the medium scene does nothing", .before = MediumScene, .tapped = {GLFW_KEY_2}},
    {.name = "C turns culling off", .tapped = {GLFW_KEY_C}, .after = NoCulling},
    {.name = "C turns culling on", .before = NoCulling, .tapped = {GLFW_KEY_C}, .after = Settings{}},
    {.name = "F shows the culled state", .tapped = {GLFW_KEY_F}, .after = Settings{.showCulledState = true}},
    {.name = "F hides the culled state",
     .before = {.showCulledState = true},
     .tapped = {GLFW_KEY_F},
     .after = Settings{}},
    {.name = "F does nothing with culling off", .before = NoCulling, .tapped = {GLFW_KEY_F}},
    {.name = "F after C turns culling on",
     .before = NoCulling,
     .tapped = {GLFW_KEY_F, GLFW_KEY_C},
     .after = Settings{.showCulledState = true}},
    {.name = "F after C turns culling off", .tapped = {GLFW_KEY_F, GLFW_KEY_C}, .after = NoCulling},
    {.name = "R selects the data-oriented logic",
     .tapped = {GLFW_KEY_R},
     .after = Settings{.logicType = LogicType::DataOriented},
     .logics = {LogicType::DataOriented}},
    {.name = "R selects the object-oriented logic",
     .before = {.logicType = LogicType::DataOriented},
     .tapped = {GLFW_KEY_R},
     .after = Settings{},
     .logics = {LogicType::ObjectOriented}},
    {.name = "G selects the light camera", .tapped = {GLFW_KEY_G}, .after = LightCamera},
    {.name = "G returns to the free camera",
     .before = LightCamera,
     .tapped = {GLFW_KEY_G},
     .after = Settings{}},
    {.name = "H shows the help", .tapped = {GLFW_KEY_H}, .after = Settings{.showHelp = true}},
    {.name = "H hides the help", .before = {.showHelp = true}, .tapped = {GLFW_KEY_H}, .after = Settings{}},
    {.name = "P selects pruned and remembers the design before it",
     .before = {.logicType = LogicType::DataOriented},
     .tapped = {GLFW_KEY_P},
     .after = PrunedAfterDod,
     .logics = {LogicType::Pruned}},
    {.name = "P from pruned returns to the design that ran before",
     .before = PrunedAfterDod,
     .tapped = {GLFW_KEY_P},
     .after = Settings{.logicType = LogicType::DataOriented, .previousLogic = LogicType::DataOriented},
     .logics = {LogicType::DataOriented}},
    {.name = "P from pruned started on the command line returns to object-oriented",
     .before = {.logicType = LogicType::Pruned},
     .tapped = {GLFW_KEY_P},
     .after = Settings{},
     .logics = {LogicType::ObjectOriented}},
    {.name = "R from pruned selects the data-oriented logic",
     .before = {.logicType = LogicType::Pruned},
     .tapped = {GLFW_KEY_R},
     .after = Settings{.logicType = LogicType::DataOriented},
     .logics = {LogicType::DataOriented}},
    {.name = "R then P in one frame: pruned remembers what R chose",
     .tapped = {GLFW_KEY_P, GLFW_KEY_R},
     .after = PrunedAfterDod,
     .logics = {LogicType::DataOriented, LogicType::Pruned}},
    {.name = "V selects the data-oriented scalar loop",
     .tapped = {GLFW_KEY_V},
     .after = Settings{.logicType = LogicType::DataOrientedScalar},
     .logics = {LogicType::DataOrientedScalar}},
    {.name = "V from the SIMD loop selects the scalar loop",
     .before = {.logicType = LogicType::DataOriented},
     .tapped = {GLFW_KEY_V},
     .after = Settings{.logicType = LogicType::DataOrientedScalar},
     .logics = {LogicType::DataOrientedScalar}},
    {.name = "V from the scalar loop returns to the SIMD loop",
     .before = {.logicType = LogicType::DataOrientedScalar},
     .tapped = {GLFW_KEY_V},
     .after = Settings{.logicType = LogicType::DataOriented},
     .logics = {LogicType::DataOriented}},
    {.name = "R from the scalar loop selects the SIMD loop",
     .before = {.logicType = LogicType::DataOrientedScalar},
     .tapped = {GLFW_KEY_R},
     .after = Settings{.logicType = LogicType::DataOriented},
     .logics = {LogicType::DataOriented}},
    {.name = "P from the scalar loop returns to it",
     .before = {.logicType = LogicType::Pruned, .previousLogic = LogicType::DataOrientedScalar},
     .tapped = {GLFW_KEY_P},
     .after =
         Settings{.logicType = LogicType::DataOrientedScalar, .previousLogic = LogicType::DataOrientedScalar},
     .logics = {LogicType::DataOrientedScalar}},
    {.name = "V then R in one frame: V first, then R leads on to the SIMD loop",
     .tapped = {GLFW_KEY_R, GLFW_KEY_V},
     .after = Settings{.logicType = LogicType::DataOriented},
     .logics = {LogicType::DataOrientedScalar, LogicType::DataOriented}},
    {.name = "T shows the detail panel", .tapped = {GLFW_KEY_T}, .after = Settings{.showDetail = true}},
    {.name = "T hides the detail panel",
     .before = {.showDetail = true},
     .tapped = {GLFW_KEY_T},
     .after = Settings{}},
    {.name = "B writes the bench command and changes nothing", .tapped = {GLFW_KEY_B}, .benchCommands = 1},
    {.name = "Esc asks to close and changes nothing", .tapped = {GLFW_KEY_ESCAPE}, .closes = 1},
    {.name = "A held key is no switch",
     .held = {GLFW_KEY_H, GLFW_KEY_R, GLFW_KEY_2, GLFW_KEY_SPACE, GLFW_KEY_P, GLFW_KEY_V, GLFW_KEY_T,
              GLFW_KEY_B, GLFW_KEY_ESCAPE}},
    {.name = "A released key no longer moves", .tapped = {GLFW_KEY_A, GLFW_KEY_W}},
};

// Each case gets its own listener, control, camera and light, so no key, angle or count carries
// over from one row to the next; only idleLogic, which has no state, is shared.
TEST_F(KeyboardControlTest, KeyTable)
{
    for (const KeyCase& c : KeyCases)
    {
        SCOPED_TRACE(c.name);
        RecordingListener caseListener;
        KeyboardControl caseControl(caseListener);
        Camera caseCamera;
        LightControl caseLight;
        // Computes the light once so that it owes no pass.
        caseLight.Update(0.0f, Paused, idleLogic);
        // A light that still owed its first pass would be dirty whatever the keys did and hide
        // whether J or K turned it. Zero dt and the paused settings keep the angle at 0 during the
        // Update above.
        ASSERT_FALSE(caseLight.IsDirty());
        // Pressed and not let go, so these keys are still down when HandleInput runs.
        for (const int32_t key : c.held)
            caseControl.OnKey(key, GLFW_PRESS);
        // Both events arrive before the frame, so a tap shorter than a frame must still count.
        for (const int32_t key : c.tapped)
        {
            caseControl.OnKey(key, GLFW_PRESS);
            caseControl.OnKey(key, GLFW_RELEASE);
        }
        // A copy, because HandleInput writes its switches into the settings and the table is
        // const.
        Settings state = c.before;
        caseControl.HandleInput(Dt, state, caseCamera, caseLight);

        // Without an after the state has to equal before, which also catches a key that changes a
        // setting it should leave alone.
        EXPECT_EQ(Describe(state), Describe(c.after.value_or(c.before))) << c.name;
        // The floats can be compared exactly: the angles and distances in the table are whole
        // numbers that a float holds without rounding.
        EXPECT_EQ(caseCamera.GetAngle(), c.cameraAngle) << c.name;
        EXPECT_EQ(caseCamera.GetDistance(), c.cameraDistance) << c.name;
        EXPECT_EQ(caseLight.GetAngle(), c.lightAngle) << c.name;
        EXPECT_EQ(caseLight.IsDirty(), c.lightTurned) << c.name;
        // Compares count and order: a scene built twice, or large before medium, fails even when
        // the final setting is right.
        EXPECT_EQ(caseListener.scenes, c.scenes) << c.name;
        EXPECT_EQ(caseListener.logics, c.logics) << c.name;
        EXPECT_EQ(caseListener.benchCommands, c.benchCommands) << c.name;
        EXPECT_EQ(caseListener.closes, c.closes) << c.name;
        // HandleInput has to use up each release, even of a key such as A that does nothing at its
        // release; one kept for a switch would act again in the next frame.
        for (const int32_t key : c.tapped)
            EXPECT_FALSE(caseControl.IsReleased(key)) << c.name << ": release of " << key << " kept";
    }
}

TEST_F(KeyboardControlTest, ReleaseEndsTheHoldAndActsOnce)
{
    Press(GLFW_KEY_A);
    EXPECT_TRUE(control.IsHeld(GLFW_KEY_A));
    Input(1.0f);
    Release(GLFW_KEY_A);
    EXPECT_FALSE(control.IsHeld(GLFW_KEY_A));
    // The release stays on record until the next HandleInput clears it.
    EXPECT_TRUE(control.IsReleased(GLFW_KEY_A));
    Input(1.0f);
    Input(1.0f);
    // One frame with A down at dt = 1 gives 45 + 1 = 46; the two frames after the release add
    // nothing.
    EXPECT_EQ(camera.GetAngle(), 46.0f);

    // Held for several frames, H toggles once, at the release.
    Press(GLFW_KEY_H);
    for (int frame = 0; frame < 5; ++frame)
        Input(1.0f);
    EXPECT_FALSE(settings.showHelp);
    Release(GLFW_KEY_H);
    Input(1.0f);
    // A second frame after the release: if the release were kept, H would toggle twice and the
    // help would be hidden again.
    Input(1.0f);
    EXPECT_TRUE(settings.showHelp);
}

// Esc needs no HandleInput: the profiling loop polls events but applies no keys.
TEST_F(KeyboardControlTest, EscAsksToCloseAtItsReleaseWithoutAFrame)
{
    Press(GLFW_KEY_ESCAPE);
    // GLFW sends repeats while a key stays down; neither the press nor a repeat may ask to close.
    control.OnKey(GLFW_KEY_ESCAPE, GLFW_REPEAT);
    EXPECT_EQ(listener.closes, 0);
    Release(GLFW_KEY_ESCAPE);
    EXPECT_EQ(listener.closes, 1);
    // The request was already made inside OnKey, so the next frame must not make it again.
    Input(1.0f);
    EXPECT_EQ(listener.closes, 1);
}

TEST_F(KeyboardControlTest, RepeatsAndUnknownKeysChangeNothing)
{
    // A repeat with no press before it does not mark the key as held.
    control.OnKey(GLFW_KEY_A, GLFW_REPEAT);
    EXPECT_FALSE(control.IsHeld(GLFW_KEY_A));
    // GLFW's -1 for keys it cannot name, and 348 (Menu), lie outside the arrays.
    control.OnKey(GLFW_KEY_UNKNOWN, GLFW_PRESS);
    control.OnKey(GLFW_KEY_MENU, GLFW_PRESS);
    control.OnKey(GLFW_KEY_MENU, GLFW_RELEASE);
    // The queries must take keys outside the arrays too and answer false for them.
    EXPECT_FALSE(control.IsHeld(GLFW_KEY_UNKNOWN));
    EXPECT_FALSE(control.IsReleased(GLFW_KEY_MENU));
    // Right Super is 347, directly below Menu, so the upper bound lies exactly between the two and
    // this key has to be accepted.
    control.OnKey(GLFW_KEY_RIGHT_SUPER, GLFW_PRESS);
    EXPECT_TRUE(control.IsHeld(GLFW_KEY_RIGHT_SUPER));
    Input(1.0f);
    EXPECT_EQ(Describe(settings), Describe(Settings{}));
    EXPECT_EQ(camera.GetAngle(), 45.0f);
}

TEST_F(KeyboardControlTest, EyeOrbitsTheOriginAndGReturnsItWhereItWas)
{
    // At 45 degrees the cosine equals the sine, so x and z share one value: 5000 * 0.70711 =
    // 3535.5.
    const float diagonal = 5000.0f * std::cos(45.0f * Radians);
    EXPECT_NEAR(Eye().x, diagonal, 0.01f);
    EXPECT_EQ(Eye().y, 0.0f);
    EXPECT_NEAR(Eye().z, diagonal, 0.01f);

    Press(GLFW_KEY_A);
    // Ten units of dt turn the camera to 55 degrees, away from its default, so a return that
    // merely reset the camera would be noticed.
    Input(10.0f);
    Release(GLFW_KEY_A);
    Input(1.0f);
    const Vec3 free = Eye();

    // Gives the light its position before the eye is placed there. No Update follows, so the light
    // stays put although the settings still let it rotate.
    light.Update(0.0f, Paused, idleLogic);
    Tap(GLFW_KEY_G);
    Input(1.0f);
    EXPECT_EQ(Eye().x, light.GetPosition().x);
    EXPECT_EQ(Eye().y, 10.0f);
    EXPECT_EQ(Eye().z, light.GetPosition().z);
    Press(GLFW_KEY_W);
    // In the light camera W must not touch the distance. If it did, 10 units of dt would bring it
    // from 5000 to 4900 and the eye would not come back to its old place below.
    Input(10.0f);
    // Let go before G, so that no held key moves the free camera in the frame that brings it back.
    Release(GLFW_KEY_W);

    Tap(GLFW_KEY_G);
    Input(1.0f);
    EXPECT_EQ(settings.cameraMode, CameraMode::Free);
    // Compared exactly, because the unchanged angle and distance go through the same calculation
    // again.
    EXPECT_EQ(Eye().x, free.x);
    EXPECT_EQ(Eye().z, free.z);
}

TEST_F(KeyboardControlTest, HoldingWCarriesTheEyeThroughTheOrigin)
{
    Press(GLFW_KEY_LEFT_SHIFT);
    Press(GLFW_KEY_W);
    // Each frame moves by 10 * 5 * 10 = 500, so the tenth reaches the origin and the eleventh
    // lands at 5000 - 5500 = -500. The distance is not clamped at 0.
    for (int frame = 0; frame < 11; ++frame)
        Input(10.0f);
    EXPECT_EQ(camera.GetDistance(), -500.0f);
    // A negative distance at the unchanged 45 degrees puts the eye on the opposite side, with x
    // and z both near -353.6.
    EXPECT_LT(Eye().x, 0.0f);
    EXPECT_LT(Eye().z, 0.0f);
}

} // namespace
} // namespace Tmpl
