// The application: owns the window, both logics, the scene's renderers and the text
// overlay, reads the command line and drives the interactive or the profiling frame loop.
// Every long-lived object is a shared pointer released in reverse order of the fields.
#pragma once

#include <cstdint>
#include <memory>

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

class Application
{
public:
    static constexpr int32_t KeyCount = 348;
    static constexpr int32_t WindowWidth = 1280;
    static constexpr int32_t WindowHeight = 720;
    static constexpr float ProfilingStep = 33.333332f;

    Application() = default;
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // 0 after a normal end, the help or an unknown option; -1 when initialisation fails.
    int32_t Run(int32_t argc, const char* const* argv);

    // False when the help was shown instead: the run ends there.
    bool ParseCommandLine(int32_t argc, const char* const* argv);

    const Settings& GetSettings() const { return settings; }
    bool IsProfiling() const { return profiling; }
    uint64_t GetProfileFrameCount() const { return profileFrameCount; }

private:
    bool Initialize();
    bool InitializeWindow();
    void Shutdown();
    void GenerateScene(SceneSize size);

    void RunInteractive(int64_t last);
    void RunProfiling();
    void UpdateFrame(float dt);

    static void OnKey(GLFWwindow* window, int key, int scanCode, int action, int modifiers);
    void HandleInput(float dt);
    void HandleCamera(float dt);
    void HandleLight(float dt);
    void HandleSwitches();
    void SelectScene(SceneSize size);
    void SelectLogic(LogicType type);
    bool Released(int32_t key) const { return keysReleased[key] != 0; }
    bool Held(int32_t key) const { return keysHeld[key] != 0; }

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
    uint64_t culledCount = 0;
    Vec3 lightPosition;
    float lightAngle = 0.0f; // degrees
    float lightRadius = 1000.0f;
    bool lightDirty = true;
    std::shared_ptr<Sphere> sphere;
    Vec3 eye;
    float cameraAngle = 45.0f; // degrees
    float cameraDistance = 5000.0f;
    uint8_t keysHeld[KeyCount] = {};
    uint8_t keysReleased[KeyCount] = {};
    std::shared_ptr<FreeTypeLoader> fontLoader;
    std::shared_ptr<TextBatch> textBatch;
    OverlayText overlayText;
    std::shared_ptr<Renderer> renderer;
    bool glfwStarted = false;
};

} // namespace Tmpl
