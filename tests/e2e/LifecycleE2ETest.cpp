// The real program's life under a private Xvfb: start-up messages in order, frames drawn
// (scene and overlay read back from the window), keys reaching the overlay, a close request
// ending the run with exit code 0, and a missing voxel shader ending it with -1.
#include "E2eHarness.h"

namespace
{

using namespace E2e;

bool IsLit(unsigned long r, unsigned long g, unsigned long b)
{
    return r + g + b > 60;
}

// The status block's text in the top-left corner: the frames are being drawn.
bool StatusShown(XClient& client, unsigned long window)
{
    return client.CountPixels(window, 0, 0, 300, 120, IsWhite) > 200;
}

// Each line must appear after the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const auto& line : lines)
    {
        const size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << output;
        at = found + line.size();
    }
}

class LifecycleE2ETest : public WindowTest
{
};

TEST_F(LifecycleE2ETest, DrawsFramesAndEndsOnCloseRequest)
{
    Process process(sandbox, {}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);

    XClient client;
    ASSERT_TRUE(client.IsOpen());
    // The first frames on the screen: scene and status text, and no key list before H.
    EXPECT_TRUE(WaitUntil([&] { return client.CountPixels(window, 340, 160, 600, 400, IsLit) > 500; }))
        << "no voxels drawn";
    EXPECT_TRUE(WaitUntil([&] { return StatusShown(client, window); })) << "no status text";
    EXPECT_EQ(client.CountPixels(window, 0, 160, 300, 200, IsWhite), 0) << "help shown before H";

    client.RequestClose(window);
    EXPECT_EQ(process.Wait(), 0) << process.Output();

    const std::string output = process.Output();
    ExpectInOrder(output, {
                              "[INFO] [Application] Starting.",
                              "[INFO] [Application] Initializing.",
                              "[INFO] [GLFW] Initializing.",
                              "[INFO] [GLFW] Setting window hints.",
                              "[INFO] [GLFW] Creating window.",
                              "[INFO] [GLFW] Enable window context.",
                              "[INFO] [GLEW] Initializing.",
                              "[INFO] [Application] Using object-oriented logic.",
                              "[INFO] [Application] Generating scene with a scale factor of 1...",
                              "[INFO] [Application] Entering main loop.",
                              "[INFO] [Application] Shutting down.",
                          });
    EXPECT_EQ(Count(output, "Generating scene"), 1u);
    EXPECT_EQ(Count(output, "Command line"), 0u) << "no arguments, no command-line line";
#ifndef VOXELBENCH_UNDER_WINE
    // One record at the start says where the log and the reports go.
    const std::string place =
        "[INFO] [Application] The log and the reports go to \"" + sandbox.ReportFolder().string() + "/\".";
    EXPECT_EQ(Count(output, place), 1u) << place << "\n" << output;
    EXPECT_LT(output.find(place), output.find("Initializing.")) << output;
#endif
    EXPECT_EQ(Count(output, "[ERROR]"), 0u) << output;

    // The log file carries the same run.
    const std::string log = ReadFile(sandbox.ReportFolder() / "example.log");
    ExpectInOrder(log, {"Starting.", "Entering main loop.", "Shutting down."});
}

// Wine turns a signal into its own kind of ending; the console events are the Windows way.
#ifndef VOXELBENCH_UNDER_WINE
TEST_F(LifecycleE2ETest, TerminationSignalEndsTheRunLikeTheCloseButton)
{
    Process process(sandbox, {}, VOXELBENCH_RUN_DIR);
    ASSERT_TRUE(process.WaitForOutput("Entering main loop.")) << process.Output();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 0) << process.Output();
    ExpectInOrder(process.Output(), {"Entering main loop.", "Asked to stop from outside; the run ends.",
                                     "[INFO] [Application] Shutting down."});
}
#endif

TEST_F(LifecycleE2ETest, ReleasingHShowsTheKeyList)
{
    Process process(sandbox, {"-dod"}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);
    XClient client;
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(WaitUntil([&] { return StatusShown(client, window); })) << "no status text";
    ASSERT_EQ(client.CountPixels(window, 0, 160, 300, 200, IsWhite), 0);

    ASSERT_TRUE(SendKeys(window, "h"));
    EXPECT_TRUE(WaitUntil([&] { return client.CountPixels(window, 0, 160, 300, 200, IsWhite) > 200; }))
        << "key list not drawn";

    client.RequestClose(window);
    EXPECT_EQ(process.Wait(), 0);
    ExpectInOrder(process.Output(), {"Using data-oriented logic.",
                                     "Generating scene with a scale factor of 1...", "Shutting down."});
}

TEST_F(LifecycleE2ETest, SizeKeysRegenerateOnlyWhenTheSizeChanges)
{
    Process process(sandbox, {}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);

    // 1 on the small scene and 2 on the medium one build nothing; each change builds once.
    ASSERT_TRUE(SendKeys(window, "1 2"));
    ASSERT_TRUE(process.WaitForOutput("scale factor of 1.4...")) << process.Output();
    ASSERT_TRUE(SendKeys(window, "2 3"));
    ASSERT_TRUE(process.WaitForOutput("scale factor of 1.8...")) << process.Output();
    ASSERT_TRUE(SendKeys(window, "1"));
    const std::string small = "Generating scene with a scale factor of 1...";
    WaitUntil([&] { return Count(process.Output(), small) >= 2; });

    XClient client;
    ASSERT_TRUE(client.IsOpen());
    client.RequestClose(window);
    EXPECT_EQ(process.Wait(), 0);
    const std::string output = process.Output();
    EXPECT_EQ(Count(output, "Generating scene"), 4u) << output;
    ExpectInOrder(output, {small, "Entering main loop.", "Generating scene with a scale factor of 1.4...",
                           "Generating scene with a scale factor of 1.8...", small, "Shutting down."});
}

TEST_F(LifecycleE2ETest, MissingVoxelShadersFailInitialization)
{
    const fs::path runCopy = sandbox.Root() / "run";
    fs::copy(VOXELBENCH_RUN_DIR, runCopy, fs::copy_options::recursive);
    for (const char* name : {"voxels.vert", "voxels.geom", "voxels.frag"})
        fs::remove(runCopy / "media" / "shaders" / name);

    const Result result = RunToEnd(sandbox, {}, runCopy);
    EXPECT_EQ(result.exitCode, 255) << result.output; // -1 as an exit status
    ExpectInOrder(result.output, {"Starting.", "Generating scene with a scale factor of 1...",
                                  "[ERROR] [Application] Failed to initialize."});
#ifndef VOXELBENCH_UNDER_WINE
    // The first missing stage is named with the folder it was looked for in.
    const std::string named = ": Failed to open file. \"media/shaders/voxels.vert\", looked for in \"" +
                              (runCopy / "media" / "shaders").string() + "/\".";
    EXPECT_NE(result.output.find(named), std::string::npos) << named << "\n" << result.output;
#endif
    EXPECT_EQ(Count(result.output, "Entering main loop."), 0u);
    EXPECT_EQ(Count(result.output, "Shutting down."), 0u);
}

TEST_F(LifecycleE2ETest, NoDisplayFailsInitialization)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const Result result = RunToEnd(sandbox, {}, VOXELBENCH_RUN_DIR);
    EXPECT_EQ(result.exitCode, 255) << result.output;
    ExpectInOrder(result.output,
                  {"[INFO] [GLFW] Initializing.", "[ERROR] [GLFW]", "Failed to initialize OpenGL.",
                   "[ERROR] [Application] Failed to initialize."});
}

} // namespace
