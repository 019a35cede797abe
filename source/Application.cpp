// The application's life: command line, window and objects in a fixed order, the frame
// loops with their timing, scene generation, the scene's drawing and the overlay. The keys
// go to the KeyboardControl (GLFW calls OnKey inside glfwPollEvents), the culling pass is
// the LightControl's.
#include "Application.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CommandLine.h"
#include "FrameClock.h"
#include "GlfwError.h"
#include "ProfilingReport.h"
#include "base/FilePlaces.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "graphics/FrameGraph.h"
#include "graphics/FreeTypeLoader.h"
#include "graphics/GpuTimer.h"
#include "graphics/Quad.h"
#include "graphics/Renderer.h"
#include "graphics/Sphere.h"
#include "graphics/TextBatch.h"
#include "logic/Designs.h"
#include "logic/Scene.h"
#include "logic/dod/LogicDOD.h"

namespace Tmpl
{

namespace
{

const char* const FontPath = "media/fonts/Roboto/Roboto-Black.ttf";
const char* const MediaFolder = "media";
constexpr float FontSize = 12.0f; // pixels
// Latin-1: every character the overlay and the panel write
constexpr uint32_t PreloadedFirst = 0;
constexpr uint32_t PreloadedLast = 255;
// The text canvases in pixels; the benchmark command is wider than the overlay's.
constexpr int32_t OverlayCanvasWidth = 512;
constexpr int32_t OverlayCanvasHeight = 512;
constexpr int32_t DetailCanvasWidth = 1024;
constexpr int32_t DetailCanvasHeight = 256;
// The light's sphere: its mesh, its radius in scene units and its colour.
constexpr uint64_t SphereSegments = 20;
constexpr uint64_t SphereBands = 20;
constexpr float LightSphereRadius = 15.0f;
constexpr Vec3 LightSphereColor = {1.0f, 1.0f, 0.0f};
// 120 goes in as radians: the half angle, 60, is 19 pi + 0.31, so the projection has a
// vertical field of view of about 35.5 degrees, which frames the scenes from 5000 away.
constexpr float FieldOfView = 120.0f;
constexpr float NearPlane = 0.1f;
constexpr float FarPlane = 10000.0f;
// Pixels between the window's edges and the texts, and between the panel and the graph.
constexpr float ScreenMargin = 5.0f;
constexpr float GraphGap = 6.0f;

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
    LogOutputFolder();
    const CommandLine::Outcome outcome = ParseCommandLine(argc, argv);
    if (outcome == CommandLine::Outcome::Help)
        return ExitSuccess;
    if (outcome == CommandLine::Outcome::Refused)
        return ExitBadArguments;
    // Only now: a help message box (Windows) is still ended by Ctrl-C the ordinary way.
    InstallStopRequestHandlers();
    if (!Initialize())
    {
        LOG(Error, "Application") << "Failed to initialize.";
        Shutdown();
        return ExitInitializationFailed;
    }
    LOG(Info, "Application") << "Entering main loop.";
    BeginRun();
    const int64_t last = FrameClock::Now();
    if (profiling)
        RunProfiling();
    else
        RunInteractive(last);
    const bool written = EndRun();
    LOG(Info, "Application") << "Shutting down.";
    Shutdown();
    NotifyRunEnded();
    return written ? ExitSuccess : ExitRunFailed;
}

void Application::LogOutputFolder() const
{
    const std::string place = folder->Path().empty() ? WorkingFolder() : NativePath(folder->Path());
    const std::string& reason = folder->FallbackReason();
    if (reason.empty())
        LOG(Info, "Application") << "The log and the reports go to \"" << EscapeControlCharacters(place)
                                 << "\".";
    else
        LOG(Warn, "Application") << "The log and the reports go to the working folder \""
                                 << EscapeControlCharacters(place) << "\" instead of the documents folder: "
                                 << EscapeControlCharacters(NativePath(reason)) << ".";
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

bool Application::EndRun()
{
    runningApplication = nullptr;
    if (!report)
        return true;
    LOG(Info, "Application") << "Finished profiling.";
    const int64_t seconds = FrameClock::RoundToSeconds(FrameClock::CalendarNow());
    const std::string name =
        ProfilingReport::FileName(settings.logicType, settings.sceneSize, profileFrameCount, seconds);
    const bool written = report->Write(*folder, name);
    report.reset();
    return written;
}

void Application::OnExitDuringRun()
{
    Application* application = runningApplication;
    if (!application)
        return;
    LOG(Error, "Application") << "Lost the connection to the display; the run ends.";
    application->EndRun();
    // What else exit would run (library destructors) still talks to the display that is gone.
    std::_Exit(ExitRunFailed);
}

CommandLine::Outcome Application::ParseCommandLine(int32_t argc, const char* const* argv)
{
    CommandLine commandLine(settings, profiling, profileFrameCount);
    const CommandLine::Outcome outcome = commandLine.Parse(argc, argv);
    settings = commandLine.GetSettings();
    profiling = commandLine.IsProfiling();
    profileFrameCount = commandLine.GetProfileFrameCount();
    if (outcome == CommandLine::Outcome::Start)
        return outcome;

    // The help goes to the user once, through the message box (standard output on Linux); the
    // log file keeps it whole, but no console line repeats it cut short.
    const std::string help = commandLine.GetHelpText();
    LOG(Trace, "Application") << help;
    ShowMessageBox("Voxelbench", help);
    return outcome;
}

bool Application::Initialize()
{
    LOG(Info, "Application") << "Initializing.";
    // The shaders and the font are read from media/ in the working folder; without it nothing
    // could be drawn, and a line for every file it lacks would only bury what to do.
    if (!FolderExists(MediaFolder))
    {
        LOG(Error, "Application") << "Start the program from the build's run folder (build/run) or with "
                                     "scripts/run: there is no media folder in \""
                                  << EscapeControlCharacters(WorkingFolder()) << "\".";
        return false;
    }
    if (!InitializeWindow())
    {
        LOG(Error, "Application") << "Failed to initialize OpenGL.";
        return false;
    }

    // Without the font the program still runs; the overlay then shows no glyphs.
    fontLoader = std::make_shared<FreeTypeLoader>();
    if (!fontLoader->LoadFont(FontPath, FontSize))
        LOG(Error, "Application") << "Failed to load the font " << LookedFor(FontPath)
                                  << "; the overlay shows no text.";
    fontLoader->PreloadGlyphs(PreloadedFirst, PreloadedLast);
    textBatch = std::make_shared<TextBatch>(fontLoader, OverlayCanvasWidth, OverlayCanvasHeight);
    detailBatch = std::make_shared<TextBatch>(fontLoader, DetailCanvasWidth, DetailCanvasHeight);
    frameGraph = std::make_shared<FrameGraph>(fontLoader, std::make_shared<Quad>(QuadColor::TextureColor));

    sphere = std::make_shared<Sphere>();
    sphere->Generate(SphereSegments, SphereBands);

    workers = std::make_shared<WorkerPool>(WorkerPool::ResolveThreadCount(settings.threadCount));
    LOG(Info, "Application") << "The culling pass runs on " << workers->ThreadCount() << " of "
                             << WorkerPool::ResolveThreadCount(0) << " usable CPUs.";
    for (const Design& design : Designs())
    {
        logics.push_back(std::shared_ptr<Logic>(design.make()));
        logics.back()->LendWorkers(workers.get());
    }
    logic = LogicOf(settings.logicType);
    LogDesign();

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
    LimitWindowToDriver();
    return true;
}

// Mesa's software rasteriser crashes in its own threads when it draws into a window larger
// than its largest viewport (32767 x 32767, say): a window manager keeps to the limits, and
// KeepWindowDrawable holds a window resized without one.
void Application::LimitWindowToDriver()
{
    GLint dimensions[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dimensions);
    if (dimensions[0] <= 0 || dimensions[1] <= 0)
        return;
    maxWindowWidth = dimensions[0];
    maxWindowHeight = dimensions[1];
    glfwSetWindowSizeLimits(window, GLFW_DONT_CARE, GLFW_DONT_CARE, maxWindowWidth, maxWindowHeight);
}

bool Application::HoldWindowDrawable()
{
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    return KeepWindowDrawable(width, height);
}

bool Application::KeepWindowDrawable(int& width, int& height)
{
    if (maxWindowWidth <= 0 || (width <= maxWindowWidth && height <= maxWindowHeight))
    {
        oversizeReported = false;
        return true;
    }
    const int keptWidth = std::min(width, maxWindowWidth);
    const int keptHeight = std::min(height, maxWindowHeight);
    if (!oversizeReported)
        LOG(Info, "Application") << "The window was made " << width << " x " << height << ", larger than the "
                                 << maxWindowWidth << " x " << maxWindowHeight
                                 << " the driver draws; it is made " << keptWidth << " x " << keptHeight
                                 << ".";
    oversizeReported = true;
    glfwSetWindowSize(window, keptWidth, keptHeight);
    // Read back from the display: the resize is done, or refused, before anything is drawn.
    glfwGetWindowSize(window, &width, &height);
    return width <= maxWindowWidth && height <= maxWindowHeight;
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
    while (!logics.empty())
        logics.pop_back();
    workers.reset();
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
    bool ready = true;
    for (const std::shared_ptr<Logic>& design : logics)
        ready = design->Initialize(settings, voxels) && ready;
    if (!ready)
        LOG(Error, "Application") << "Failed to hand the scene to the logics.";
    voxelCount = voxels.size();
}

void Application::RunInteractive(int64_t last)
{
    while (!ShouldEndRun())
    {
        ExpectPass();
        glfwPollEvents();
        HoldWindowDrawable();
        const int64_t now = FrameClock::Now();
        const float dt = FrameClock::Step(FrameClock::Microseconds(last, now));

        // Start to start: the first frame has none before it, only the span since Run began.
        frameTime = frameIndex == 0 ? -1 : FrameClock::Microseconds(last, now);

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
        if (HoldWindowDrawable())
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
    if (settings.showDetail)
        LOG(Info, "Application")
            << "The detail panel is not drawn while profiling: no overlay is, so that the "
               "frames measure the scene alone. The detail file beside the report keeps "
               "each frame's parts.";
    report = std::make_unique<ProfilingReport>(profileFrameCount);
    ExpectPass();
    for (uint64_t i = 0; i < profileFrameCount; ++i)
    {
        if (ShouldEndRun())
            break;
        glfwPollEvents();
        HoldWindowDrawable();

        const int64_t t0 = FrameClock::Now();
        UpdateFrame(FrameClock::ProfilingStep);
        const int64_t t1 = FrameClock::Now();
        gpuTimer->Begin(i);
        RenderScene();
        gpuTimer->End();
        const int64_t t2 = FrameClock::Now();
        if (HoldWindowDrawable())
            glfwSwapBuffers(window);
        const int64_t t3 = FrameClock::Now();
        // The next frame starts here: its workers wake while this one's sample is kept.
        ExpectPass();

        FrameTimes frame;
        frame.logic = settings.logicType;
        frame.updateUs = FrameClock::Microseconds(t0, t1);
        frame.renderUs = FrameClock::Microseconds(t1, t2);
        frame.frameUs = FrameClock::Microseconds(t0, t3);
        frame.culled = light.GetCulledCount(settings);
        frame.threads = logic->LastUpdateThreadCount();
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

const std::shared_ptr<Logic>& Application::LogicOf(LogicType type) const
{
    return logics[LadderStep(type) - 1];
}

void Application::LogDesign() const
{
    std::string words = LogicTitle(settings.logicType);
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    LOG(Info, "Application") << "Using " << words << ".";
}

void Application::SwitchLogic(LogicType type)
{
    logic = LogicOf(type);
    light.Invalidate();
    graphChange = true;
}

uint32_t Application::ThreadsInUse() const
{
    return workers->ThreadCount();
}

void Application::ExpectPass()
{
    // Keys read in this frame may still owe a pass the workers were not told of: it wakes
    // them itself.
    if (light.IsDirty() && settings.culling)
        workers->ExpectWork();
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
    // A minimised window has no area to project onto, and one larger than the driver draws
    // would crash it: the frame draws nothing.
    if (!KeepWindowDrawable(windowWidth, windowHeight) || windowWidth <= 0 || windowHeight <= 0)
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
    const Mat4 projection = Perspective(FieldOfView, width, height, NearPlane, FarPlane);
    const Mat4 view = LookAt(eye, Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f});
    const Mat4 viewProjection = projection * view;

    renderer->Render(logic, settings, viewProjection);
    if (settings.cameraMode != CameraMode::Light)
        sphere->Draw(viewProjection, light.GetPosition(), LightSphereRadius, LightSphereColor);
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
    textBatch->Draw(projection, ScreenMargin, ScreenMargin);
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
    status.threadsRan = logic->LastUpdateThreadCount();
    status.threadsUsable = WorkerPool::ResolveThreadCount(0);
    status.threadsAsked = settings.threadCount == 0 ? status.threadsUsable : settings.threadCount;
    status.threadsInUse = ThreadsInUse();
    status.simdTarget = DesignOf(settings.logicType).usesSimd ? LogicDOD::SimdTargetName() : nullptr;
    detailPanel.Build(settings, status);
    detailBatch->SetText(detailPanel.GetText().c_str());
    // What the panel showed first each time it opened goes to the log, where it can be read back.
    if (!detailLogged)
    {
        LogDetail(detailPanel.GetText());
        detailLogged = true;
    }

    const float margin = ScreenMargin + TextBatch::BackdropMargin;
    const TextBounds& bounds = detailBatch->GetBounds();
    detailBatch->Draw(projection, width - margin - bounds.right, ScreenMargin);
    const float textBottom =
        ScreenMargin - fontLoader->GetAscender() + bounds.bottom + TextBatch::BackdropMargin;
    frameGraph->Refresh();
    frameGraph->Draw(projection, width - ScreenMargin - static_cast<float>(FrameGraph::Width),
                     textBottom + GraphGap);
}

} // namespace Tmpl
