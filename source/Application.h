// The application: owns the window, both logics, the scene's renderers and the text
// overlay, reads the command line and drives the interactive or the profiling frame loop.
// Every long-lived object is a shared pointer released in reverse order of the fields.
#pragma once

#include <cstdint>
#include <memory>

#include "Camera.h"
#include "KeyboardControl.h"
#include "LightControl.h"
#include "OverlayText.h"
#include "logic/Math.h"
#include "logic/Settings.h"

struct GLFWwindow;

namespace Tmpl
{

class FreeTypeLoader;
class Logic;
class LogicDOD;
class LogicOOP;
class Renderer;
class Sphere;
class TextBatch;

class Application : private KeyboardControl::Listener
{
public:
    static constexpr int32_t WindowWidth = 1280;
    static constexpr int32_t WindowHeight = 720;

    Application() = default;
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // 0 after a normal end, the help or an unknown option; -1 when initialisation fails.
    int32_t Run(int32_t argc, const char* const* argv);

    // False when the help was shown instead: the run ends there.
    bool ParseCommandLine(int32_t argc, const char* const* argv);

private:
    bool Initialize();
    bool InitializeWindow();
    void Shutdown();
    void GenerateScene(SceneSize size);

    void RunInteractive(int64_t last);
    void RunProfiling();
    void UpdateFrame(float dt);

    static void OnKey(GLFWwindow* window, int key, int scanCode, int action, int modifiers);
    void ChangeScene(SceneSize size) override;
    void SwitchLogic(LogicType type) override;

    // Sets the viewport to the window; false while it has no area (minimised).
    bool ViewportToWindow(float& width, float& height);
    void RenderScene();
    void RenderOverlay();

    GLFWwindow* window = nullptr;
    int64_t updateTime = 0; // microseconds
    int64_t renderTime = 0; // microseconds
    Settings settings;
    bool profiling = false;
    uint64_t profileFrameCount = 100;
    std::shared_ptr<LogicOOP> logicOOP;
    std::shared_ptr<LogicDOD> logicDOD;
    std::shared_ptr<Logic> logic;
    uint64_t voxelCount = 0;
    std::shared_ptr<Sphere> sphere;
    Vec3 eye;
    Camera camera;
    // The light, the culling pass it owes and the culled count of the last pass.
    LightControl light;
    KeyboardControl keyboard{*this};
    std::shared_ptr<FreeTypeLoader> fontLoader;
    std::shared_ptr<TextBatch> textBatch;
    OverlayText overlayText;
    std::shared_ptr<Renderer> renderer;
    bool glfwStarted = false;
};

} // namespace Tmpl
