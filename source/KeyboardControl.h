// The keyboard's control of the view: the held and released keys, the free camera, the
// light's orbit with its culling pass, and the switches of the settings. Owns that state;
// scene changes and logic switches go to the application through the Listener.
#pragma once

#include <cstdint>

#include "logic/Math.h"
#include "logic/Settings.h"

namespace Tmpl
{

class Logic;

class KeyboardControl
{
public:
    static constexpr int32_t KeyCount = 348;

    // What the application does for the keys 1, 2, 3 and R.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Builds the scene of the given size and hands it to both logics.
        virtual void ChangeScene(SceneSize size) = 0;
        // Makes the logic of the given type the one that runs and draws.
        virtual void SwitchLogic(LogicType type) = 0;
    };

    explicit KeyboardControl(Listener& listener) : listener(listener) {}

    // A key event as GLFW reports it; codes outside 0..347 and repeats change nothing.
    void OnKey(int32_t key, int32_t action);

    // Applies the held keys scaled by dt, then the released ones, then forgets the releases.
    void HandleInput(float dt, Settings& settings);

    // Recomputes the light and, with culling on, runs the pass when the light has moved
    // or the scene or logic changed; then a rotating light advances by dt degrees.
    void UpdateLight(float dt, const Settings& settings, Logic& logic);

    // The eye for the camera mode: on the free orbit, or at the light.
    Vec3 GetEye(const Settings& settings) const;
    // The count of the last culling pass while culling is on, 0 while it is off.
    uint64_t GetCulledCount(const Settings& settings) const;

    // False for codes outside 0..347.
    bool IsHeld(int32_t key) const { return IsKnown(key) && keysHeld[key] != 0; }
    bool IsReleased(int32_t key) const { return IsKnown(key) && keysReleased[key] != 0; }
    float GetCameraAngle() const { return cameraAngle; }
    float GetCameraDistance() const { return cameraDistance; }
    float GetLightAngle() const { return lightAngle; }
    bool IsLightDirty() const { return lightDirty; }
    const Vec3& GetLightPosition() const { return lightPosition; }

private:
    static bool IsKnown(int32_t key) { return key >= 0 && key < KeyCount; }
    void HandleCamera(float dt, const Settings& settings);
    void HandleLight(float dt, Settings& settings);
    void HandleSwitches(Settings& settings);
    void SelectScene(SceneSize size, Settings& settings);
    void SelectLogic(LogicType type, Settings& settings);

    Listener& listener;
    uint8_t keysHeld[KeyCount] = {};
    uint8_t keysReleased[KeyCount] = {};
    float cameraAngle = 45.0f; // degrees
    float cameraDistance = 5000.0f;
    Vec3 lightPosition;
    float lightAngle = 0.0f; // degrees
    float lightRadius = 1000.0f;
    // The light must be recomputed and the culling pass rerun; stays set while culling is off.
    bool lightDirty = true;
    uint64_t culledCount = 0;
};

} // namespace Tmpl
