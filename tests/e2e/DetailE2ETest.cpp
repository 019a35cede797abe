// The real program's third design, detail panel, benchmark command and Esc under a private
// Xvfb: -pruned and P select pruned, whose culled count on screen is the benchmark's for the
// same origin; B's command runs as logged; T shows and hides the panel and its graph, whose
// sub-millisecond times OCR reads off the screen; Esc ends an interactive or a profiling run
// with exit code 0 and the frames so far reported.
#include <algorithm>
#include <regex>

#include "E2eHarness.h"

namespace
{

using namespace E2e;

// The data-oriented design's line in the graph.
bool IsDodColour(unsigned long r, unsigned long g, unsigned long b)
{
    return r == 0 && g == 210 && b == 255;
}

// One "B" line of the log: the culled count on screen and the command that reproduces it.
struct BenchLine
{
    uint64_t culled = 0;
    std::string arguments; // after "voxelbench-bench "
};

std::vector<BenchLine> BenchLines(const std::string& output)
{
    std::vector<BenchLine> lines;
    const std::regex line(R"(The Update now on screen \((\d+) culled\): voxelbench-bench ([^\r\n]*))");
    for (std::sregex_iterator at(output.begin(), output.end(), line), end; at != end; ++at)
        lines.push_back({std::stoull((*at)[1].str()), (*at)[2].str()});
    return lines;
}

#ifndef VOXELBENCH_UNDER_WINE
// The culled count the benchmark reports for its one design; -1 when it failed.
long long BenchCulled(const std::string& arguments)
{
    const std::string command =
        std::string(VOXELBENCH_BENCH_BINARY) + " " + arguments + " --repeat 1 --json 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    if (pclose(pipe) != 0)
        return -1;
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(R"("culled": (\d+))")))
        return -1;
    return std::stoll(match[1].str());
}
#endif

#ifndef VOXELBENCH_UNDER_WINE
// What tesseract reads in a rectangle of the window. Light pixels (the overlay's text; the
// backdrop keeps every voxel behind it dark) become black on white at three times the size,
// the form OCR reads best. "" when the pixels or tesseract cannot be had.
std::string ReadText(XClient& client, unsigned long window, int x, int y, int width, int height,
                     const fs::path& folder)
{
    const std::vector<unsigned long> pixels = client.ReadPixels(window, x, y, width, height);
    if (pixels.empty())
        return {};
    constexpr int Scale = 3;
    std::string image =
        "P5\n" + std::to_string(width * Scale) + " " + std::to_string(height * Scale) + "\n255\n";
    for (int row = 0; row < height * Scale; ++row)
        for (int column = 0; column < width * Scale; ++column)
        {
            const unsigned long pixel = pixels[static_cast<size_t>(row / Scale) * width + column / Scale];
            const unsigned long light = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
            image += light > 3 * 128 ? '\0' : '\xFF';
        }
    const fs::path file = folder / "panel.pgm";
    std::ofstream(file, std::ios::binary) << image;
    // One thread: tesseract's OpenMP threads spin against each other on a loaded machine, and a
    // page this small then takes minutes instead of a second.
    std::FILE* pipe = popen(
        ("OMP_THREAD_LIMIT=1 tesseract '" + file.string() + "' stdout --psm 6 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    return pclose(pipe) == 0 ? text : std::string();
}
#endif

class DetailE2ETest : public WindowTest
{
protected:
    // Presses B and waits for its line; the lines so far, or fewer when none came in time.
    std::vector<BenchLine> PressB(Process& process, unsigned long window, size_t before)
    {
        EXPECT_TRUE(SendKeys(window, "b"));
        std::vector<BenchLine> lines;
        WaitUntil(
            [&]
            {
                lines = BenchLines(process.Output());
                return lines.size() > before;
            });
        return lines;
    }

    // Waits until the window's rectangle has at least (or, with atMost, at most) count
    // pixels passing the test; the last count.
    template <typename Test>
    int WaitForPixels(XClient& client, unsigned long window, int x, int y, int width, int height, Test test,
                      int count, bool atMost = false)
    {
        int found = -1;
        WaitUntil(
            [&]
            {
                found = client.CountPixels(window, x, y, width, height, test);
                return atMost ? found <= count : found >= count;
            });
        return found;
    }
};

// -pruned runs pruned from the start; the count on screen is the benchmark's at the logged
// origin, and the logged command is the one that gives it.
TEST_F(DetailE2ETest, PrunedFromTheCommandLineCullsWhatTheBenchmarkCulls)
{
    Process process(sandbox, {"-pruned", "-threads", "2"}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);
    EXPECT_NE(process.Output().find("[INFO] [Application] Using pruned logic."), std::string::npos);

    // Paused, so that the light of the pass on screen stays where it is.
    ASSERT_TRUE(SendKeys(window, "space"));
    const std::vector<BenchLine> lines = PressB(process, window, 0);
    ASSERT_EQ(lines.size(), 1u) << process.Output();
    EXPECT_TRUE(std::regex_match(
        lines[0].arguments, std::regex(R"(--scene small --origin \S+,10,\S+ --logic pruned --threads 2)")))
        << lines[0].arguments;
    EXPECT_GT(lines[0].culled, 0u);
#ifndef VOXELBENCH_UNDER_WINE
    EXPECT_EQ(BenchCulled(lines[0].arguments), static_cast<long long>(lines[0].culled)) << lines[0].arguments;
#endif

    ASSERT_TRUE(SendKeys(window, "Escape"));
    EXPECT_EQ(process.Wait(), 0) << process.Output();
    EXPECT_NE(process.Output().find("Shutting down."), std::string::npos);
    EXPECT_EQ(Count(process.Output(), "[ERROR]"), 0u) << process.Output();
}

// -detail shows the panel from the first frame, which has no whole frame before it: its
// Frame line says so instead of the few microseconds since the start.
TEST_F(DetailE2ETest, FirstFramesPanelWaitsForTheFirstWholeFrame)
{
    Process process(sandbox, {"-detail"}, VOXELBENCH_RUN_DIR);
    ASSERT_TRUE(process.WaitForOutput("Detail: Quit: [Esc]")) << process.Output();
    const std::string output = process.Output();
    EXPECT_EQ(Count(output, "[INFO] [Application] Detail: Frame: waiting for the first whole frame"), 1u)
        << output;
    EXPECT_FALSE(std::regex_search(output, std::regex(R"(Detail: Frame: \d)"))) << output;
    const unsigned long window = FindWindow(process.Pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SendKeys(window, "Escape"));
    EXPECT_EQ(process.Wait(), 0) << process.Output();
}

// P selects pruned and returns to the design before it; R leaves pruned for data-oriented;
// V moves between the data-oriented design's scalar and SIMD loops. Each B line names the
// design that ran, with the benchmark's count for its origin.
TEST_F(DetailE2ETest, DesignKeysMoveBetweenTheDesigns)
{
    Process process(sandbox, {}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SendKeys(window, "space"));
    // The object-oriented design has no SIMD loop, and its panel says so.
    ASSERT_TRUE(SendKeys(window, "t"));
    ASSERT_TRUE(process.WaitForOutput("Detail: Quit: [Esc]")) << process.Output();
    EXPECT_NE(process.Output().find("Detail: SIMD target: none"), std::string::npos) << process.Output();
    ASSERT_TRUE(SendKeys(window, "t"));

    const struct
    {
        const char* keys;
        const char* logic;
    } steps[] = {{"p", "pruned"},     {"p", "ood"},    {"p", "pruned"},     {"r", "dod"},
                 {"p", "pruned"},     {"p", "dod"},    {"v", "dod-scalar"}, {"v", "dod"},
                 {"v", "dod-scalar"}, {"p", "pruned"}, {"p", "dod-scalar"}, {"r", "dod"}};
    size_t seen = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::string(step.keys) + " to " + step.logic);
        ASSERT_TRUE(SendKeys(window, step.keys));
        const std::vector<BenchLine> lines = PressB(process, window, seen);
        ASSERT_EQ(lines.size(), seen + 1) << process.Output();
        seen = lines.size();
        EXPECT_NE(lines.back().arguments.find(std::string("--logic ") + step.logic + " "), std::string::npos)
            << lines.back().arguments;
#ifndef VOXELBENCH_UNDER_WINE
        EXPECT_EQ(BenchCulled(lines.back().arguments), static_cast<long long>(lines.back().culled))
            << lines.back().arguments;
#endif
    }
    ASSERT_TRUE(SendKeys(window, "Escape"));
    EXPECT_EQ(process.Wait(), 0) << process.Output();
}

// T shows the panel in the top-right corner with the graph below it, T again hides both;
// without the panel that corner stays as the scene leaves it.
TEST_F(DetailE2ETest, TShowsAndHidesThePanelAndItsGraph)
{
#ifdef VOXELBENCH_UNDER_WINE
    GTEST_SKIP()
        << "wine's window frame moves the client area; the pixel rectangles below assume 1280 x 720.";
#endif
    Process process(sandbox, {"-dod"}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);
    XClient client;
    ASSERT_TRUE(client.IsOpen());

    // The status text is drawn: frames are running. The default view leaves the corner black.
    ASSERT_GT(WaitForPixels(client, window, 0, 0, 300, 120, IsWhite, 200), 200);
    EXPECT_EQ(client.CountPixels(window, 700, 0, 580, 220, IsWhite), 0);
    EXPECT_EQ(client.CountPixels(window, 600, 220, 680, 220, IsDodColour), 0);

    ASSERT_TRUE(SendKeys(window, "t"));
    EXPECT_GT(WaitForPixels(client, window, 700, 0, 580, 220, IsWhite, 1000), 1000) << "no panel text";
    EXPECT_GT(WaitForPixels(client, window, 600, 220, 680, 220, IsDodColour, 50), 50) << "no graph line";
#ifndef VOXELBENCH_UNDER_WINE
    // Read off the screen: the panel's four times carry decimals below the millisecond. OCR
    // may misread a character, so two of the four lines read whole are enough.
    const std::string text = ReadText(client, window, 380, 0, 900, 100, sandbox.Root());
    const std::regex figure(R"((Update|Render on the CPU|Render on the GPU|Frame): \d+\.\d{3} ms)");
    EXPECT_GE(std::distance(std::sregex_iterator(text.begin(), text.end(), figure), std::sregex_iterator()),
              2)
        << text;
#endif

    ASSERT_TRUE(SendKeys(window, "t"));
    EXPECT_EQ(WaitForPixels(client, window, 700, 0, 580, 220, IsWhite, 0, true), 0) << "panel still shown";
    EXPECT_EQ(client.CountPixels(window, 600, 220, 680, 220, IsDodColour), 0);

    ASSERT_TRUE(SendKeys(window, "Escape"));
    EXPECT_EQ(process.Wait(), 0) << process.Output();
}

// Each time T opens the panel its lines reach the log: sub-millisecond figures, the threads,
// the SIMD target and the command B writes, which gives the count on screen.
TEST_F(DetailE2ETest, TPanelLinesReachTheLogWithSubMillisecondFigures)
{
    Process process(sandbox, {"-dod", "-threads", "3"}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SendKeys(window, "space t"));
    ASSERT_TRUE(process.WaitForOutput("Detail: Quit: [Esc]")) << process.Output();

    const std::string output = process.Output();
    for (const char* line : {
             R"(Detail: Update: \d+\.\d{3} ms)",
             R"(Detail: Render on the CPU: \d+\.\d{3} ms)",
             R"(Detail: Render on the GPU: (\d+\.\d{3} ms|waiting for the first timer result))",
             R"(Detail: Frame: \d+\.\d{3} ms)",
             R"(Detail: Light: \d+\.\d\d\xC2\xB0 at \(-?\d+\.\d\d, 10\.00, -?\d+\.\d\d\))",
             R"(Detail: dod: step 3 of 4, SIMD over the columns)",
             R"(Detail: Threads: [123] ran the last Update, 3 asked for, \d+ usable)",
             R"(Detail: SIMD target: (?!none)\S+)",
         })
        EXPECT_TRUE(std::regex_search(output, std::regex(line))) << line << "\n" << output;
    std::smatch command;
    ASSERT_TRUE(std::regex_search(output, command,
                                  std::regex(R"(Detail: Same Update: voxelbench-bench ([^\r\n]*))")));

    // Paused: B's command is the panel's, and it culls what the screen shows.
    const std::vector<BenchLine> lines = PressB(process, window, 0);
    ASSERT_EQ(lines.size(), 1u) << process.Output();
    EXPECT_EQ(lines[0].arguments, command[1].str());
#ifndef VOXELBENCH_UNDER_WINE
    EXPECT_EQ(BenchCulled(lines[0].arguments), static_cast<long long>(lines[0].culled)) << lines[0].arguments;
#endif

    // Closed and opened again: logged once more. B's line shows that the closing T had its
    // frame before the opening one comes (two releases in one frame count once).
    ASSERT_TRUE(SendKeys(window, "t"));
    ASSERT_EQ(PressB(process, window, 1).size(), 2u) << process.Output();
    ASSERT_TRUE(SendKeys(window, "t"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(Patience));
    while (Count(process.Output(), "Detail: Quit: [Esc]") < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Count(process.Output(), "Detail: Quit: [Esc]"), 2u);
    ASSERT_TRUE(SendKeys(window, "Escape"));
    EXPECT_EQ(process.Wait(), 0) << process.Output();
}

// A profiling run of pruned is named for it, and its first frame, lit from angle 0, culls
// what the benchmark culls from there.
TEST_F(DetailE2ETest, PrunedProfilingRunIsNamedForItAndCullsTheBenchmarksCount)
{
    const Result result = RunToEnd(sandbox, {"-profiling", "2", "-pruned", "-threads", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sandbox.ReportFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u) << result.output; // the log, the report and its detail file
    const std::regex report(R"(profiling_logic_pruned_scene_1_samples_2_[0-9_]+\.csv)");
    EXPECT_TRUE(std::regex_match(names[1], report)) << names[1];
    EXPECT_EQ(names[2], names[1].substr(0, names[1].size() - 4) + "_detail.csv");

    const std::vector<std::string> rows = Lines(ReadFile(sandbox.ReportFolder() / names[2]));
    ASSERT_EQ(rows.size(), 3u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(rows[1], match, std::regex(R"(0,pruned,\d+,\d+,\d*,\d+,(\d+),[12]\r?)")))
        << rows[1];
#ifndef VOXELBENCH_UNDER_WINE
    EXPECT_EQ(BenchCulled("--scene small --angle 0 --logic pruned --threads 2"), std::stoll(match[1].str()));
#endif
}

// Esc during a long profiling run: exit code 0, and both reports hold the frames measured.
TEST_F(DetailE2ETest, EscEndsAProfilingRunWithTheFramesSoFar)
{
    Process process(sandbox, {"-profiling", "100000", "-dod"}, VOXELBENCH_RUN_DIR);
    ASSERT_TRUE(process.WaitForOutput("[Profiling] Frame 3: ", 120)) << process.Output();
    const unsigned long window = FindWindow(process.Pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SendKeys(window, "Escape"));
    ASSERT_EQ(process.Wait(), 0) << process.Output();

    const std::string output = process.Output();
    const size_t frames = Count(output, "[Profiling] Frame ");
    EXPECT_GE(frames, 4u);
    EXPECT_NE(output.find("Finished writing sample data."), std::string::npos) << output;
    std::vector<fs::path> reports;
    std::vector<fs::path> details;
    for (const auto& entry : fs::directory_iterator(sandbox.ReportFolder()))
    {
        const std::string name = entry.path().filename().string();
        if (name.find("_detail.csv") != std::string::npos)
            details.push_back(entry.path());
        else if (entry.path().extension() == ".csv")
            reports.push_back(entry.path());
    }
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_NE(reports[0].filename().string().find("profiling_logic_dod_scene_1_samples_100000_"),
              std::string::npos);
    EXPECT_EQ(Lines(ReadFile(reports[0])).size(), frames);
    EXPECT_EQ(Lines(ReadFile(details[0])).size(), frames + 1);
}

} // namespace
