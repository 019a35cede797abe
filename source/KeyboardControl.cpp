// Key events into held and released flags, and once per frame into calls, in a fixed order:
// camera, light, scene size, C, F, R, G, H.
#include "KeyboardControl.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <iterator>

#include "Camera.h"
#include "LightControl.h"

namespace Tmpl
{

void KeyboardControl::OnKey(int32_t key, int32_t action)
{
    if (!IsKnown(key))
        return;
    if (action == GLFW_PRESS)
    {
        keysHeld[key] = 1;
    }
    else if (action == GLFW_RELEASE)
    {
        keysReleased[key] = 1;
        keysHeld[key] = 0;
    }
}

void KeyboardControl::HandleInput(float dt, Settings& settings, Camera& camera, LightControl& light)
{
    HandleCamera(dt, settings, camera);
    HandleLight(dt, settings, light);
    HandleSwitches(settings);
    std::fill(std::begin(keysReleased), std::end(keysReleased), uint8_t{0});
}

void KeyboardControl::HandleCamera(float dt, const Settings& settings, Camera& camera) const
{
    if (settings.cameraMode != CameraMode::Free)
        return;
    const float speed = IsHeld(GLFW_KEY_LEFT_SHIFT) ? 5.0f : 1.0f;
    if (IsHeld(GLFW_KEY_A))
        camera.Turn(speed * dt);
    if (IsHeld(GLFW_KEY_D))
        camera.Turn(-(speed * dt));
    if (IsHeld(GLFW_KEY_W))
        camera.Move(-((speed * 10.0f) * dt));
    if (IsHeld(GLFW_KEY_S))
        camera.Move((speed * 10.0f) * dt);
}

// J and K turn only a paused light; Space's toggle comes after them, so a light paused
// this frame waits for the next one.
void KeyboardControl::HandleLight(float dt, Settings& settings, LightControl& light) const
{
    const bool rotating = settings.lightRotation;
    if (!rotating)
    {
        if (IsHeld(GLFW_KEY_J))
            light.Turn(-dt);
        if (IsHeld(GLFW_KEY_K))
            light.Turn(dt);
    }
    if (IsReleased(GLFW_KEY_SPACE))
        settings.lightRotation = !rotating;
}

void KeyboardControl::HandleSwitches(Settings& settings)
{
    if (IsReleased(GLFW_KEY_1))
        SelectScene(SceneSize::Small, settings);
    if (IsReleased(GLFW_KEY_2))
        SelectScene(SceneSize::Medium, settings);
    if (IsReleased(GLFW_KEY_3))
        SelectScene(SceneSize::Large, settings);
    if (IsReleased(GLFW_KEY_C))
        settings.culling = !settings.culling;
    // F sees the culling switch after C of the same frame.
    if (IsReleased(GLFW_KEY_F) && settings.culling)
        settings.showCulledState = !settings.showCulledState;
    if (IsReleased(GLFW_KEY_R))
    {
        const LogicType other = settings.logicType == LogicType::DataOriented ? LogicType::ObjectOriented
                                                                              : LogicType::DataOriented;
        listener.SwitchLogic(other);
        settings.logicType = other;
    }
    if (IsReleased(GLFW_KEY_G))
        settings.cameraMode = settings.cameraMode != CameraMode::Light ? CameraMode::Light : CameraMode::Free;
    if (IsReleased(GLFW_KEY_H))
        settings.showHelp = !settings.showHelp;
}

// The scene is built before the size changes, and only when it differs.
void KeyboardControl::SelectScene(SceneSize size, Settings& settings)
{
    if (settings.sceneSize == size)
        return;
    listener.ChangeScene(size);
    settings.sceneSize = size;
}

} // namespace Tmpl
