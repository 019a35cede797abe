// The application's life: command line, window and objects in a fixed order, the frame
// loops with their timing, scene generation, the scene's drawing and the overlay. The keys
// go to the KeyboardControl (GLFW calls OnKey inside glfwPollEvents), the culling pass is
// the LightControl's.
#include "Application.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <vector>

#include "CommandLine.h"
#include "FrameClock.h"
#include "GlfwError.h"
#include "ProfilingReport.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "graphics/FreeTypeLoader.h"
#include "graphics/Renderer.h"
#include "graphics/Sphere.h"
#include "graphics/TextBatch.h"
#include "logic/LogicDOD.h"
#include "logic/LogicOOP.h"
#include "logic/Scene.h"

namespace Tmpl
{

namespace
{

const char* const FontPath = "media/fonts/Roboto/Roboto-Black.ttf";

} // namespace

Application::~Application()
{
    Shutdown();
}

int32_t Application::Run(int32_t argc, const char* const* argv)
{
    LOG(Info, "Application") << "Starting.";
    if (!ParseCommandLine(argc, argv))
        return 0;
    if (!Initialize())
    {
        LOG(Error, "Application") << "Failed to initialize.";
        Shutdown();
        return -1;
    }
    LOG(Info, "Application") << "Entering main loop.";
    const int64_t last = FrameClock::Now();
    if (profiling)
        RunProfiling();
    else
        RunInteractive(last);
    LOG(Info, "Application") << "Shutting down.";
    Shutdown();
    return 0;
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

    sphere = std::make_shared<Sphere>();
    sphere->Generate(20, 20);

    logicOOP = std::make_shared<LogicOOP>();
    logicDOD = std::make_shared<LogicDOD>();
    if (settings.logicType != LogicType::ObjectOriented)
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
    textBatch.reset();
    fontLoader.reset();
    sphere.reset();
    logic.reset();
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
    // Both logics always receive the scene, even when the first refuses it.
    const bool oopReady = logicOOP->Initialize(settings, voxels);
    const bool dodReady = logicDOD->Initialize(settings, voxels);
    if (!oopReady || !dodReady)
        LOG(Error, "Application") << "Failed to hand the scene to the logics.";
    voxelCount = voxels.size();
}

void Application::RunInteractive(int64_t last)
{
    while (!glfwWindowShouldClose(window))
    {
        glfwPollEvents();
        const int64_t now = FrameClock::Now();
        const float dt = FrameClock::Step(FrameClock::Microseconds(last, now));

        keyboard.HandleInput(dt, settings, camera, light);
        UpdateFrame(dt);
        const int64_t t1 = FrameClock::Now();
        updateTime = FrameClock::Microseconds(now, t1);

        RenderScene();
        renderTime = FrameClock::Microseconds(t1, FrameClock::Now());

        RenderOverlay();
        glfwSwapBuffers(window);
        // The next step is measured from this frame's start, after polling.
        last = now;
    }
}

void Application::RunProfiling()
{
    LOG(Info, "Application") << "Starting profiling over " << profileFrameCount << " frames.";
    ProfilingReport report(profileFrameCount);
    for (uint64_t i = 0; i < profileFrameCount; ++i)
    {
        if (glfwWindowShouldClose(window))
            break;
        glfwPollEvents();

        const int64_t t0 = FrameClock::Now();
        UpdateFrame(FrameClock::ProfilingStep);
        RenderScene();
        glfwSwapBuffers(window);
        const int64_t sample = FrameClock::Microseconds(t0, FrameClock::Now());

        LOG(Info, "Profiling") << "Frame " << i << ": " << sample / 1000 << " ms";
        report.Add(sample);
    }
    LOG(Info, "Application") << "Finished profiling.";

    const int64_t seconds = FrameClock::RoundToSeconds(FrameClock::Now());
    const std::string name =
        GetDocumentsFolder() +
        ProfilingReport::FileName(settings.logicType, settings.sceneSize, profileFrameCount, seconds);
    report.Write(name);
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
}

void Application::SwitchLogic(LogicType type)
{
    if (type == LogicType::ObjectOriented)
        logic = logicOOP;
    else
        logic = logicDOD;
    light.Invalidate();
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
}

} // namespace Tmpl
