// Key events into held and released flags, and once per frame into calls, in a fixed order:
// camera, light, scene size, C, F, the design keys (V, R, P), G, H, T, B. Esc acts on its
// release.
#include "KeyboardControl.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <iterator>

#include "Camera.h"
#include "LightControl.h"
#include "logic/Designs.h"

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
        if (key == GLFW_KEY_ESCAPE)
            listener.RequestClose();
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
    // Each design's key, in ladder order (V, R, P): R from pruned goes to the data-oriented
    // design, P from pruned back to the design that ran before it.
    for (const Design& design : Designs())
        if (design.key != 0 && IsReleased(static_cast<int32_t>(design.key)))
            SelectByKey(design, settings);
    if (IsReleased(GLFW_KEY_G))
        settings.cameraMode = settings.cameraMode != CameraMode::Light ? CameraMode::Light : CameraMode::Free;
    if (IsReleased(GLFW_KEY_H))
        settings.showHelp = !settings.showHelp;
    if (IsReleased(GLFW_KEY_T))
        settings.showDetail = !settings.showDetail;
    if (IsReleased(GLFW_KEY_B))
        listener.WriteBenchCommand();
}

void KeyboardControl::SelectByKey(const Design& design, Settings& settings)
{
    if (settings.logicType != design.type)
    {
        if (design.backToPrevious)
            settings.previousLogic = settings.logicType;
        SelectLogic(design.type, settings);
    }
    else
    {
        SelectLogic(design.backToPrevious ? settings.previousLogic : design.back, settings);
    }
}

void KeyboardControl::SelectLogic(LogicType type, Settings& settings)
{
    listener.SwitchLogic(type);
    settings.logicType = type;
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
