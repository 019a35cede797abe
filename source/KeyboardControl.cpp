// Key events into held and released flags, and once per frame into camera motion, light
// motion and switches, in a fixed order: camera, light, scene size, C, F, R, G, H.
// The light step recomputes the light from its angle and runs the culling pass it owes.
#include "KeyboardControl.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "logic/Logic.h"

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

void KeyboardControl::HandleInput(float dt, Settings& settings)
{
    HandleCamera(dt, settings);
    HandleLight(dt, settings);
    HandleSwitches(settings);
    std::fill(std::begin(keysReleased), std::end(keysReleased), uint8_t{0});
}

void KeyboardControl::HandleCamera(float dt, const Settings& settings)
{
    if (settings.cameraMode != CameraMode::Free)
        return;
    const float speed = IsHeld(GLFW_KEY_LEFT_SHIFT) ? 5.0f : 1.0f;
    if (IsHeld(GLFW_KEY_A))
        cameraAngle += speed * dt;
    if (IsHeld(GLFW_KEY_D))
        cameraAngle -= speed * dt;
    if (IsHeld(GLFW_KEY_W))
        cameraDistance -= (speed * 10.0f) * dt;
    if (IsHeld(GLFW_KEY_S))
        cameraDistance += (speed * 10.0f) * dt;
}

void KeyboardControl::HandleLight(float dt, Settings& settings)
{
    const bool rotating = settings.lightRotation;
    if (!rotating)
    {
        if (IsHeld(GLFW_KEY_J))
        {
            lightAngle -= dt;
            lightDirty = true;
        }
        if (IsHeld(GLFW_KEY_K))
        {
            lightAngle += dt;
            lightDirty = true;
        }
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
        SelectLogic(settings.logicType == LogicType::DataOriented ? LogicType::ObjectOriented
                                                                  : LogicType::DataOriented,
                    settings);
    if (IsReleased(GLFW_KEY_G))
        settings.cameraMode = settings.cameraMode != CameraMode::Light ? CameraMode::Light : CameraMode::Free;
    if (IsReleased(GLFW_KEY_H))
        settings.showHelp = !settings.showHelp;
}

void KeyboardControl::SelectScene(SceneSize size, Settings& settings)
{
    if (settings.sceneSize == size)
        return;
    listener.ChangeScene(size);
    lightDirty = true;
    settings.sceneSize = size;
}

void KeyboardControl::SelectLogic(LogicType type, Settings& settings)
{
    listener.SwitchLogic(type);
    settings.logicType = type;
    lightDirty = true;
}

void KeyboardControl::UpdateLight(float dt, const Settings& settings, Logic& logic)
{
    if (lightDirty)
    {
        const float a = lightAngle * Radians;
        lightPosition = {std::cos(a) * lightRadius, 10.0f, std::sin(a) * lightRadius};
        // While culling is off the pass stays owed, so turning it on again never shows
        // flags or a count from before a move, a new scene or the other logic.
        if (settings.culling)
        {
            culledCount = logic.Update(settings, lightPosition);
            lightDirty = false;
        }
    }
    if (settings.lightRotation)
    {
        lightAngle += dt;
        lightDirty = true;
    }
}

Vec3 KeyboardControl::GetEye(const Settings& settings) const
{
    if (settings.cameraMode != CameraMode::Free)
        return lightPosition;
    const float a = cameraAngle * Radians;
    return {std::cos(a) * cameraDistance, 0.0f, std::sin(a) * cameraDistance};
}

uint64_t KeyboardControl::GetCulledCount(const Settings& settings) const
{
    return settings.culling ? culledCount : 0;
}

} // namespace Tmpl
