// The application: owns the window, a logic per design, the scene's renderers, the text
// overlay and the detail panel, reads the command line and drives the interactive or the
// profiling frame loop.
// Every long-lived object is a shared pointer released in reverse order of the fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "CommandLine.h"
#include "DetailPanel.h"
#include "KeyboardControl.h"
#include "LightControl.h"
#include "OverlayText.h"
#include "logic/Math.h"
#include "logic/Settings.h"

struct GLFWwindow;

namespace Tmpl
{

class FrameGraph;
class FreeTypeLoader;
class GpuTimer;
class Logic;
class OutputFolder;
class ProfilingReport;
class Renderer;
class Sphere;
class TextBatch;
class WorkerPool;

class Application : private KeyboardControl::Listener
{
public:
    static constexpr int32_t WindowWidth = 1280;
    static constexpr int32_t WindowHeight = 720;

    // The report goes into folder (the one the log is written to).
    explicit Application(std::shared_ptr<const OutputFolder> folder);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The process's exit codes.
    static constexpr int32_t ExitSuccess = 0;   // a normal end, and after the help
    static constexpr int32_t ExitRunFailed = 1; // a report not written, or the display gone
    static constexpr int32_t ExitBadArguments = 2;
    static constexpr int32_t ExitInitializationFailed = -1;

    // One of the exit codes above.
    int32_t Run(int32_t argc, const char* const* argv);

    // Shows the help unless the outcome is Start: the run ends there.
    CommandLine::Outcome ParseCommandLine(int32_t argc, const char* const* argv);

private:
    bool Initialize();
    bool InitializeWindow();
    void Shutdown();
    void GenerateScene(SceneSize size);

    void RunInteractive(int64_t last);
    void RunProfiling();
    void UpdateFrame(float dt);

    // The window's close button (and anything that asks the window to close) or a stop
    // request from outside: the loops end before their next frame.
    bool ShouldEndRun();
    void BeginRun();
    // Every end of a begun run comes here, early or not: a profiling run writes the samples
    // measured so far under the name it would have had. False when they could not be written.
    bool EndRun();
    // Where the log and the reports go, and why when it is not the documents folder.
    void LogOutputFolder() const;
    // Xlib ends the process from its I/O error handler when the display goes away.
    static void OnExitDuringRun();

    static void OnKey(GLFWwindow* window, int key, int scanCode, int action, int modifiers);
    void ChangeScene(SceneSize size) override;
    void SwitchLogic(LogicType type) override;
    // The one mapping from a design's type to its object.
    const std::shared_ptr<Logic>& LogicOf(LogicType type) const;
    // The start record of the design: "Using data-oriented logic."
    void LogDesign() const;
    void WriteBenchCommand() override;
    void RequestClose() override;
    // The threads the running design's pass may use.
    uint32_t ThreadsInUse() const;
    // At a frame's start: the pass owed in this frame will want the workers.
    void ExpectPass();

    // Sets the viewport to the window; false while it has no area (minimised) or is larger
    // than the driver can draw.
    bool ViewportToWindow(float& width, float& height);
    // Size limits of the window from the largest viewport the driver draws.
    void LimitWindowToDriver();
    // A window made larger than the driver draws is made the largest it does, before anything
    // is drawn; false when it is still larger.
    bool KeepWindowDrawable(int& width, int& height);
    // The same at the start of a frame and before its swap, where the driver reads the
    // window's size too; false when it is still larger.
    bool HoldWindowDrawable();
    void RenderScene();
    void RenderOverlay();
    void RenderDetail(const Mat4& projection, float width);
    void CollectGpuTimes();
    // One record per line of the panel.
    static void LogDetail(const std::string& text);

    GLFWwindow* window = nullptr;
    // The largest viewport the driver draws (GL_MAX_VIEWPORT_DIMS); 0 when it did not say.
    int maxWindowWidth = 0;
    int maxWindowHeight = 0;
    // A window too large for the driver was reported, and has not been drawable since.
    bool oversizeReported = false;
    int64_t updateTime = 0; // microseconds
    int64_t renderTime = 0; // microseconds
    int64_t passTime = 0;   // microseconds, the culling pass alone
    int64_t frameTime = -1; // microseconds, the whole last frame; -1 before the first ends
    int64_t gpuTime = -1;   // microseconds, the latest timer result
    uint64_t frameIndex = 0;
    // The next pass starts a new stretch of the graph: design or scene changed.
    bool graphChange = false;
    // The panel's first frame since it opened is in the log.
    bool detailLogged = false;
    Settings settings;
    bool profiling = false;
    uint64_t profileFrameCount = 100;
    // The threads every design's pass runs on, lent to each; made once, sized by -threads.
    std::shared_ptr<WorkerPool> workers;
    // One object per row of the design table, in its order.
    std::vector<std::shared_ptr<Logic>> logics;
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
    // The detail panel: its text, drawn in a wider canvas of its own, and the graph.
    DetailPanel detailPanel;
    std::shared_ptr<TextBatch> detailBatch;
    std::shared_ptr<FrameGraph> frameGraph;
    std::shared_ptr<GpuTimer> gpuTimer;
    std::shared_ptr<Renderer> renderer;
    bool glfwStarted = false;
    std::shared_ptr<const OutputFolder> folder;
    // The samples of the profiling run in progress, where the exit hook can still reach them.
    std::unique_ptr<ProfilingReport> report;
};

} // namespace Tmpl
