// The keyboard: the held and released keys, and once a frame the calls they stand for on the
// camera, the light and the settings. Holds only the key state; scene changes, logic
// switches, the benchmark command and closing go to the application through the Listener.
#pragma once

#include <cstdint>

#include "logic/Settings.h"

namespace Tmpl
{

class Camera;
class LightControl;
struct Design;

class KeyboardControl
{
public:
    static constexpr int32_t KeyCount = 348;

    // What the application does for the keys 1, 2, 3, the design keys, B and Esc.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Builds the scene of the given size and hands it to the logics.
        virtual void ChangeScene(SceneSize size) = 0;
        // Makes the logic of the given type the one that runs and draws.
        virtual void SwitchLogic(LogicType type) = 0;
        // Writes the benchmark command that reproduces the current Update to the log.
        virtual void WriteBenchCommand() = 0;
        // Ends the run as the window's close button does.
        virtual void RequestClose() = 0;
    };

    explicit KeyboardControl(Listener& listener) : listener(listener) {}

    // A key event as GLFW reports it; codes outside 0..347 and repeats change nothing.
    // Esc's release asks to close at once, so it works in the profiling loop too, where
    // no other key is applied.
    void OnKey(int32_t key, int32_t action);

    // Applies the held keys scaled by dt, then the released ones, then forgets the releases.
    void HandleInput(float dt, Settings& settings, Camera& camera, LightControl& light);

    // False for codes outside 0..347.
    bool IsHeld(int32_t key) const { return IsKnown(key) && keysHeld[key] != 0; }
    bool IsReleased(int32_t key) const { return IsKnown(key) && keysReleased[key] != 0; }

private:
    static bool IsKnown(int32_t key) { return key >= 0 && key < KeyCount; }
    void HandleCamera(float dt, const Settings& settings, Camera& camera) const;
    void HandleLight(float dt, Settings& settings, LightControl& light) const;
    void HandleSwitches(Settings& settings);
    void SelectScene(SceneSize size, Settings& settings);
    void SelectLogic(LogicType type, Settings& settings);
    // A design's key: selects it, or leads from it where its row says.
    void SelectByKey(const Design& design, Settings& settings);

    Listener& listener;
    uint8_t keysHeld[KeyCount] = {};
    uint8_t keysReleased[KeyCount] = {};
};

} // namespace Tmpl
