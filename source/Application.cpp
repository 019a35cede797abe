// The application's life: command line, window and objects in a fixed order, the frame
// loops with their timing, scene generation, the scene's drawing and the overlay. The keys
// go to the KeyboardControl (GLFW calls OnKey inside glfwPollEvents), the culling pass is
// the LightControl's.
#include "Application.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CommandLine.h"
#include "FrameClock.h"
#include "GlfwError.h"
#include "ProfilingReport.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "graphics/FrameGraph.h"
#include "graphics/FreeTypeLoader.h"
#include "graphics/GpuTimer.h"
#include "graphics/Quad.h"
#include "graphics/Renderer.h"
#include "graphics/Sphere.h"
#include "graphics/TextBatch.h"
#include "logic/LogicDOD.h"
#include "logic/LogicOOP.h"
#include "logic/pruned/LogicPruned.h"
#include "logic/Scene.h"

namespace Tmpl
{

namespace
{

const char* const FontPath = "media/fonts/Roboto/Roboto-Black.ttf";

// The application whose run is in progress, for the exit hook; null outside a run.
Application* runningApplication = nullptr;

} // namespace

Application::Application(std::shared_ptr<const OutputFolder> folder) : folder(std::move(folder)) {}

Application::~Application()
{
    Shutdown();
}

int32_t Application::Run(int32_t argc, const char* const* argv)
{
    LOG(Info, "Application") << "Starting.";
    if (!ParseCommandLine(argc, argv))
        return 0;
    // Only now: the help's wait for Enter is still ended by Ctrl-C the ordinary way.
    InstallStopRequestHandlers();
    if (!Initialize())
    {
        LOG(Error, "Application") << "Failed to initialize.";
        Shutdown();
        return -1;
    }
    LOG(Info, "Application") << "Entering main loop.";
    BeginRun();
    const int64_t last = FrameClock::Now();
    if (profiling)
        RunProfiling();
    else
        RunInteractive(last);
    EndRun();
    LOG(Info, "Application") << "Shutting down.";
    Shutdown();
    NotifyRunEnded();
    return 0;
}

bool Application::ShouldEndRun()
{
    if (glfwWindowShouldClose(window))
        return true;
    if (!IsStopRequested())
        return false;
    LOG(Info, "Application") << "Asked to stop from outside; the run ends.";
    return true;
}

void Application::BeginRun()
{
    static bool hooked = false;
    if (!hooked)
        hooked = std::atexit(OnExitDuringRun) == 0;
    runningApplication = this;
}

void Application::EndRun()
{
    runningApplication = nullptr;
    if (!report)
        return;
    LOG(Info, "Application") << "Finished profiling.";
    const int64_t seconds = FrameClock::RoundToSeconds(FrameClock::Now());
    const std::string name =
        ProfilingReport::FileName(settings.logicType, settings.sceneSize, profileFrameCount, seconds);
    report->Write(*folder, name);
    report.reset();
}

void Application::OnExitDuringRun()
{
    Application* application = runningApplication;
    if (!application)
        return;
    LOG(Error, "Application") << "Lost the connection to the display; the run ends.";
    application->EndRun();
    // What else exit would run (library destructors) still talks to the display that is gone.
    std::_Exit(1);
}

bool Application::ParseCommandLine(int32_t argc, const char* const* argv)
{
    CommandLine commandLine(settings, profiling, profileFrameCount);
    const bool proceed = commandLine.Parse(argc, argv);
    settings = commandLine.GetSettings();
    profiling = commandLine.IsProfiling();
    profileFrameCount = commandLine.GetProfileFrameCount();
    if (proceed)
        return true;

    const std::string help = commandLine.GetHelpText();
    LOG(Info, "Application") << help;
    ShowMessageBox("Voxelbench", help);
    return false;
}

bool Application::Initialize()
{
    LOG(Info, "Application") << "Initializing.";
    if (!InitializeWindow())
    {
        LOG(Error, "Application") << "Failed to initialize OpenGL.";
        return false;
    }

    // Without the font the program still runs; the overlay then shows no glyphs.
    fontLoader = std::make_shared<FreeTypeLoader>();
    fontLoader->LoadFont(FontPath, 12.0f);
    fontLoader->PreloadGlyphs(0, 255);
    textBatch = std::make_shared<TextBatch>(fontLoader, 512, 512);
    // The benchmark command is wider than the overlay's canvas.
    detailBatch = std::make_shared<TextBatch>(fontLoader, 1024, 256);
    frameGraph = std::make_shared<FrameGraph>(fontLoader, std::make_shared<Quad>(QuadColor::TextureColor));

    sphere = std::make_shared<Sphere>();
    sphere->Generate(20, 20);

    logicOOP = std::make_shared<LogicOOP>();
    logicDOD = std::make_shared<LogicDOD>();
    logicPruned = std::make_shared<LogicPruned>();
    if (settings.logicType == LogicType::Pruned)
    {
        LOG(Info, "Application") << "Using pruned logic.";
        logic = logicPruned;
    }
    else if (settings.logicType != LogicType::ObjectOriented)
    {
        LOG(Info, "Application") << "Using data-oriented logic.";
        logic = logicDOD;
    }
    else
    {
        LOG(Info, "Application") << "Using object-oriented logic.";
        logic = logicOOP;
    }

    GenerateScene(settings.sceneSize);

    gpuTimer = std::make_shared<GpuTimer>();
    renderer = std::make_shared<Renderer>();
    return renderer->Initialize();
}

bool Application::InitializeWindow()
{
    LOG(Info, "GLFW") << "Initializing.";
    glfwSetErrorCallback(OnGlfwError);
    if (!glfwInit())
    {
        LOG(Error, "GLFW") << "Failed to initialize.";
        return false;
    }
    glfwStarted = true;

    LOG(Info, "GLFW") << "Setting window hints.";
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);

    LOG(Info, "GLFW") << "Creating window.";
    window = glfwCreateWindow(WindowWidth, WindowHeight, "Voxelbench", nullptr, nullptr);
    if (!window)
    {
        LOG(Error, "GLFW") << "Failed to create window.";
        return false;
    }
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, OnKey);

    LOG(Info, "GLFW") << "Enable window context.";
    glfwMakeContextCurrent(window);

    LOG(Info, "GLEW") << "Initializing.";
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
    {
        LOG(Error, "GLEW") << "Failed to initialize.";
        return false;
    }

    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    return true;
}

void Application::Shutdown()
{
    // GL objects go first, in reverse order of the fields, while their context still exists.
    renderer.reset();
    gpuTimer.reset();
    frameGraph.reset();
    detailBatch.reset();
    textBatch.reset();
    fontLoader.reset();
    sphere.reset();
    logic.reset();
    logicPruned.reset();
    logicDOD.reset();
    logicOOP.reset();
    if (window)
    {
        glfwDestroyWindow(window);
        window = nullptr;
    }
    if (glfwStarted)
    {
        glfwTerminate();
        glfwStarted = false;
    }
}

void Application::GenerateScene(SceneSize size)
{
    const float scale = SceneScale(size);
    LOG(Info, "Application") << "Generating scene with a scale factor of " << scale << "...";
    const std::vector<Voxel> voxels = BuildScene(size, settings.voxelHalfSize);
    // Every logic receives the scene, even when one before it refuses it.
    const bool oopReady = logicOOP->Initialize(settings, voxels);
    const bool dodReady = logicDOD->Initialize(settings, voxels);
    const bool prunedReady = logicPruned->Initialize(settings, voxels);
    if (!oopReady || !dodReady || !prunedReady)
        LOG(Error, "Application") << "Failed to hand the scene to the logics.";
    voxelCount = voxels.size();
}

void Application::RunInteractive(int64_t last)
{
    while (!ShouldEndRun())
    {
        glfwPollEvents();
        const int64_t now = FrameClock::Now();
        const float dt = FrameClock::Step(FrameClock::Microseconds(last, now));

        frameTime = FrameClock::Microseconds(last, now);

        keyboard.HandleInput(dt, settings, camera, light);
        // The panel and the graph time the pass alone, without the keys' scene builds.
        const bool passOwed = light.IsDirty() && settings.culling;
        const int64_t t0 = FrameClock::Now();
        UpdateFrame(dt);
        const int64_t t1 = FrameClock::Now();
        updateTime = FrameClock::Microseconds(now, t1);
        passTime = FrameClock::Microseconds(t0, t1);
        if (passOwed)
        {
            frameGraph->Add({.microseconds = passTime, .logic = settings.logicType, .changed = graphChange});
            graphChange = false;
        }

        gpuTimer->Begin(frameIndex);
        RenderScene();
        gpuTimer->End();
        renderTime = FrameClock::Microseconds(t1, FrameClock::Now());
        CollectGpuTimes();

        RenderOverlay();
        glfwSwapBuffers(window);
        // The next step is measured from this frame's start, after polling.
        last = now;
        ++frameIndex;
    }
}

void Application::LogDetail(const std::string& text)
{
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        LOG(Info, "Application") << "Detail: " << text.substr(start, end - start);
        start = end + 1;
    }
}

void Application::CollectGpuTimes()
{
    for (GpuTimer::Result result; gpuTimer->Poll(result);)
        gpuTime = result.microseconds;
}

void Application::RunProfiling()
{
    LOG(Info, "Application") << "Starting profiling over " << profileFrameCount << " frames.";
    report = std::make_unique<ProfilingReport>(profileFrameCount);
    for (uint64_t i = 0; i < profileFrameCount; ++i)
    {
        if (ShouldEndRun())
            break;
        glfwPollEvents();

        const int64_t t0 = FrameClock::Now();
        UpdateFrame(FrameClock::ProfilingStep);
        const int64_t t1 = FrameClock::Now();
        gpuTimer->Begin(i);
        RenderScene();
        gpuTimer->End();
        const int64_t t2 = FrameClock::Now();
        glfwSwapBuffers(window);
        const int64_t t3 = FrameClock::Now();

        FrameTimes frame;
        frame.logic = settings.logicType;
        frame.updateUs = FrameClock::Microseconds(t0, t1);
        frame.renderUs = FrameClock::Microseconds(t1, t2);
        frame.frameUs = FrameClock::Microseconds(t0, t3);
        frame.culled = light.GetCulledCount(settings);
        if (!report->Add(frame))
        {
            LOG(Error, "Application") << "No memory left to keep the samples of " << profileFrameCount
                                      << " frames; the run ends after " << i << ".";
            break;
        }
        LOG(Info, "Profiling") << "Frame " << i << ": " << frame.frameUs / 1000 << " ms";
        for (GpuTimer::Result result; gpuTimer->Poll(result);)
            report->SetGpuTime(result.frame, result.microseconds);
    }
    // The last frames' GPU times, waited for now that nothing is measured.
    for (GpuTimer::Result result; gpuTimer->Wait(result);)
        report->SetGpuTime(result.frame, result.microseconds);
}

void Application::UpdateFrame(float dt)
{
    light.Update(dt, settings, *logic);
}

void Application::OnKey(GLFWwindow* window, int key, int, int action, int)
{
    auto* application = static_cast<Application*>(glfwGetWindowUserPointer(window));
    if (application)
        application->keyboard.OnKey(key, action);
}

void Application::ChangeScene(SceneSize size)
{
    GenerateScene(size);
    light.Invalidate();
    graphChange = true;
}

void Application::SwitchLogic(LogicType type)
{
    if (type == LogicType::ObjectOriented)
        logic = logicOOP;
    else if (type == LogicType::Pruned)
        logic = logicPruned;
    else
        logic = logicDOD;
    light.Invalidate();
    graphChange = true;
}

uint32_t Application::ThreadsInUse() const
{
    return std::min(WorkerPool::ResolveThreadCount(settings.threadCount), logic->ThreadLimit());
}

void Application::WriteBenchCommand()
{
    LOG(Info, "Application") << "The Update now on screen (" << light.GetCulledCount(settings) << " culled): "
                             << DetailPanel::BenchCommand(settings, light.GetPosition(), ThreadsInUse());
}

void Application::RequestClose()
{
    glfwSetWindowShouldClose(window, GLFW_TRUE);
}

bool Application::ViewportToWindow(float& width, float& height)
{
    int windowWidth = 0;
    int windowHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    // A minimised window has no area to project onto: the frame draws nothing.
    if (windowWidth <= 0 || windowHeight <= 0)
        return false;
    glViewport(0, 0, windowWidth, windowHeight);
    width = static_cast<float>(windowWidth);
    height = static_cast<float>(windowHeight);
    return true;
}

void Application::RenderScene()
{
    float width = 0.0f;
    float height = 0.0f;
    if (!ViewportToWindow(width, height))
        return;
    const float depth = 1.0f;
    const float black[] = {0.0f, 0.0f, 0.0f, 1.0f};
    glClearBufferfv(GL_DEPTH, 0, &depth);
    glClearBufferfv(GL_COLOR, 0, black);

    eye = camera.GetEye(settings, light.GetPosition());
    // 120 goes in as radians: the half angle, 60, is 19 pi + 0.31, so the projection has a
    // vertical field of view of about 35.5 degrees, which frames the scenes from 5000 away.
    const Mat4 projection = Perspective(120.0f, width, height, 0.1f, 10000.0f);
    const Mat4 view = LookAt(eye, Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f});
    const Mat4 viewProjection = projection * view;

    renderer->Render(logic, settings, viewProjection);
    if (settings.cameraMode != CameraMode::Light)
        sphere->Draw(viewProjection, light.GetPosition(), 15.0f, Vec3{1.0f, 1.0f, 0.0f});
}

void Application::RenderOverlay()
{
    float width = 0.0f;
    float height = 0.0f;
    if (!ViewportToWindow(width, height))
        return;
    const Mat4 projection = Orthographic(0.0f, width, height, 0.0f, -1.0f, 1.0f);

    OverlayStatus status;
    status.updateTime = updateTime;
    status.renderTime = renderTime;
    status.voxelCount = voxelCount;
    status.culledCount = light.GetCulledCount(settings);
    status.eye = eye;
    overlayText.Build(settings, status);

    textBatch->SetText(overlayText.GetText().c_str());
    textBatch->Draw(projection, 5.0f, 5.0f);
    if (settings.showDetail)
        RenderDetail(projection, width);
    detailLogged = detailLogged && settings.showDetail;
}

// The panel in the top-right corner, the graph below it, both flush with the right edge.
void Application::RenderDetail(const Mat4& projection, float width)
{
    DetailStatus status;
    status.updateUs = passTime;
    status.renderUs = renderTime;
    status.gpuUs = gpuTime;
    status.frameUs = frameTime;
    // The angle of the pass on screen: a rotating light's own angle is already a step on.
    const Vec3& position = light.GetPosition();
    status.lightAngle = std::atan2(position.z, position.x) / Radians;
    status.lightPosition = position;
    status.threadsInUse = ThreadsInUse();
    status.threadsUsable = WorkerPool::ResolveThreadCount(0);
    status.simdTarget = LogicDOD::SimdTargetName();
    detailPanel.Build(settings, status);
    detailBatch->SetText(detailPanel.GetText().c_str());
    // What the panel showed first each time it opened goes to the log, where it can be read back.
    if (!detailLogged)
    {
        LogDetail(detailPanel.GetText());
        detailLogged = true;
    }

    const float margin = 5.0f + TextBatch::BackdropMargin;
    const TextBounds& bounds = detailBatch->GetBounds();
    detailBatch->Draw(projection, width - margin - bounds.right, 5.0f);
    const float textBottom = 5.0f - fontLoader->GetAscender() + bounds.bottom + TextBatch::BackdropMargin;
    frameGraph->Refresh();
    frameGraph->Draw(projection, width - 5.0f - static_cast<float>(FrameGraph::Width), textBottom + 6.0f);
}

} // namespace Tmpl
