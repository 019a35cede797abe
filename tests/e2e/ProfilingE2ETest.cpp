// The real program's command line and profiling report: the CSV named after the options
// and the end time, one whole-millisecond line per frame matching the "Frame" lines, a name
// already taken, and the exit codes of the help and the refused arguments; the detail file
// beside the report, row for row; the line ends of the system that wrote them.
#include <regex>

#include "ProfilingReport.h"

#include "E2eHarness.h"

namespace
{

using namespace E2e;

bool IsDetailFile(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::string suffix = "_detail.csv";
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The profiling reports in a folder, or their detail files.
std::vector<fs::path> Reports(const fs::path& folder, bool details = false)
{
    std::vector<fs::path> reports;
    if (!fs::is_directory(folder))
        return reports;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".csv" && IsDetailFile(entry.path()) == details)
            reports.push_back(entry.path());
    return reports;
}

// A text file's lines, each checked to end the way a text file ends them where the
// program runs: CR LF for the Windows build, LF here.
std::vector<std::string> TextFileLines(const fs::path& path)
{
#ifdef VOXELBENCH_UNDER_WINE
    const std::string end = "\r\n";
#else
    const std::string end = "\n";
#endif
    std::ifstream file(path, std::ios::binary);
    std::stringstream stream;
    stream << file.rdbuf();
    const std::string text = stream.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, start))
    {
        lines.push_back(text.substr(start, at - start));
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "stray line end in " << path;
        start = at + end.size();
    }
    EXPECT_EQ(start, text.size()) << "last line of " << path << " does not end with the line end";
    return lines;
}

// The "N" of every "[Profiling] Frame i: N ms" line, checking that i counts from 0.
std::vector<std::string> FrameMilliseconds(const std::string& output)
{
    std::vector<std::string> values;
    const std::regex frame(R"(\[INFO\] \[Profiling\] Frame (\d+): (\d+) ms)");
    for (const auto& line : Lines(output))
    {
        std::smatch match;
        if (!std::regex_search(line, match, frame))
            continue;
        EXPECT_EQ(match[1].str(), std::to_string(values.size())) << line;
        values.push_back(match[2].str());
    }
    return values;
}

const std::vector<std::string> HelpLines = {
    "Example of data-oriented design, by Vessarolt.",
    "   -profiling [FRAME_COUNT]",
    "        Enable profiling mode with a default frame count of 100.",
    "        Set the scene size on start-up.",
    "   -threads [COUNT]",
    "Keys, in the window:",
    "   T           Show or hide the detail panel.",
    "   B           Write the benchmark command of the Update on screen to the log.",
    "   Esc         Quit (a profiling run writes the frames so far).",
};

class ProfilingE2ETest : public ::testing::Test
{
protected:
    Sandbox sandbox;
};

class ProfilingWindowE2ETest : public WindowTest
{
};

TEST_F(ProfilingWindowE2ETest, WritesOneWholeMillisecondLinePerFrame)
{
    const Result result = RunToEnd(sandbox, {"-profiling", "5", "-dod", "-scene", "medium"});
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::vector<fs::path> reports = Reports(sandbox.ReportFolder());
    ASSERT_EQ(reports.size(), 1u) << result.output;
    const std::string name = reports[0].filename().string();
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(profiling_logic_dod_scene_2_samples_5_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.csv)")))
        << name;

    const std::vector<std::string> lines = TextFileLines(reports[0]);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+)"))) << line;
    EXPECT_EQ(FrameMilliseconds(result.output), lines) << "the report differs from the logged frames";

    // The detail file: the same frames in microseconds, each row's whole frame time the
    // report's line, the parts within the frame, and a culling pass every frame.
    const std::vector<fs::path> details = Reports(sandbox.ReportFolder(), true);
    ASSERT_EQ(details.size(), 1u) << result.output;
    EXPECT_EQ(details[0].string(), Tmpl::ProfilingReport::DetailFileName(reports[0].string()));
    const std::vector<std::string> rows = TextFileLines(details[0]);
    ASSERT_EQ(rows.size(), lines.size() + 1);
    EXPECT_EQ(rows[0], "frame,logic,update_us,render_us,gpu_us,frame_us,culled,threads");
    const std::regex row(R"((\d+),dod,(\d+),(\d+),(\d*),(\d+),(\d+),1)");
    for (size_t k = 0; k < lines.size(); ++k)
    {
        SCOPED_TRACE(rows[k + 1]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(rows[k + 1], match, row)) << rows[k + 1];
        EXPECT_EQ(match[1].str(), std::to_string(k));
        const long long update = std::stoll(match[2].str());
        const long long render = std::stoll(match[3].str());
        const long long frame = std::stoll(match[5].str());
        EXPECT_EQ(std::to_string(frame / 1000), lines[k]) << rows[k + 1];
        EXPECT_LE(update + render, frame) << rows[k + 1];
        EXPECT_GT(std::stoll(match[6].str()), 0) << rows[k + 1];
    }

    const std::string& out = result.output;
    size_t at = 0;
    for (const std::string& line : {
             std::string("Command line: \"-profiling 5 -dod -scene medium\""),
             std::string("Enabling profiling mode."),
             std::string("Using data-oriented logic."),
             std::string("Generating scene with a scale factor of 1.4..."),
             std::string("Entering main loop."),
             std::string("[INFO] [Application] Starting profiling over 5 frames."),
             std::string("[Profiling] Frame 4: "),
             std::string("[INFO] [Application] Finished profiling."),
#ifdef VOXELBENCH_UNDER_WINE
             // The program names the report by its Windows path.
             std::string("Writing sample data to \"Z:\\"),
             std::string("\\home\\Documents\\Voxelbench\\") + name + "\".",
#else
             std::string("Writing sample data to \"") + reports[0].string() + "\".",
#endif
             std::string("[INFO] [Application] Finished writing sample data."),
             std::string("Shutting down."),
         })
    {
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    }
    EXPECT_EQ(Count(out, "Generating scene"), 1u);
    EXPECT_EQ(Count(out, "[ERROR]"), 0u);
}

// The detail rows' culled counts and threads, after the header.
struct DetailRows
{
    std::string name; // the report's
    std::vector<std::string> culled;
    std::vector<std::string> threads;
};

DetailRows ReadDetailRows(const fs::path& folder, const std::string& logic)
{
    DetailRows read;
    const std::vector<fs::path> reports = Reports(folder);
    const std::vector<fs::path> details = Reports(folder, true);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(details.size(), 1u);
    if (reports.size() != 1 || details.size() != 1)
        return read;
    read.name = reports[0].filename().string();
    const std::vector<std::string> rows = TextFileLines(details[0]);
    EXPECT_EQ(rows.size(), TextFileLines(reports[0]).size() + 1);
    EXPECT_EQ(rows.at(0), "frame,logic,update_us,render_us,gpu_us,frame_us,culled,threads");
    const std::regex row("\\d+," + logic + R"(,\d+,\d+,\d*,\d+,(\d+),(\d+))");
    for (size_t k = 1; k < rows.size(); ++k)
    {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(rows[k], match, row)) << rows[k];
        read.culled.push_back(match[1].str());
        read.threads.push_back(match[2].str());
    }
    return read;
}

// The scalar loop is a design of its own: its report and detail file are named and filled as
// the SIMD loop's are, and every frame culls what the SIMD loop culls from the same light.
TEST_F(ProfilingWindowE2ETest, ScalarDesignReportsAsDodDoesWithTheSameCulledCounts)
{
    const Result scalar = RunToEnd(sandbox, {"-profiling", "20", "-dod-scalar", "-scene", "small"});
    ASSERT_EQ(scalar.exitCode, 0) << scalar.output;
    EXPECT_NE(scalar.output.find("[INFO] [Application] Using data-oriented logic, scalar loop."),
              std::string::npos)
        << scalar.output;
    const DetailRows scalarRows = ReadDetailRows(sandbox.ReportFolder(), "dod-scalar");
    EXPECT_TRUE(std::regex_match(
        scalarRows.name,
        std::regex(R"(profiling_logic_dod-scalar_scene_1_samples_20_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.csv)")))
        << scalarRows.name;

    Sandbox other;
    const Result simd = RunToEnd(other, {"-profiling", "20", "-dod", "-scene", "small"});
    ASSERT_EQ(simd.exitCode, 0) << simd.output;
    const DetailRows simdRows = ReadDetailRows(other.ReportFolder(), "dod");
    EXPECT_EQ(scalarRows.culled.size(), 20u);
    EXPECT_EQ(scalarRows.culled, simdRows.culled);
    EXPECT_EQ(scalarRows.threads, std::vector<std::string>(20, "1"));
}

// The threads column holds what each Update ran on: never more than the pool has; the start
// records name the pool's count.
TEST_F(ProfilingWindowE2ETest, DetailFileNamesTheThreadsEachUpdateRanOn)
{
    const Result result = RunToEnd(sandbox, {"-profiling", "4", "-dod", "-threads", "2", "-scene", "medium"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(std::regex_search(
        result.output,
        std::regex(R"(\[INFO\] \[Application\] The culling pass runs on [12] of \d+ usable CPUs\.)")))
        << result.output;
    const DetailRows rows = ReadDetailRows(sandbox.ReportFolder(), "dod");
    ASSERT_EQ(rows.threads.size(), 4u);
    for (const std::string& threads : rows.threads)
        EXPECT_TRUE(threads == "1" || threads == "2") << threads;
}

TEST_F(ProfilingWindowE2ETest, LargeSceneIsGeneratedOnceAtItsScale)
{
    const Result result = RunToEnd(sandbox, {"-PROFILING", "1", "-Scene", "LARGE", "-dod"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Count(result.output, "Generating scene"), 1u);
    EXPECT_EQ(Count(result.output, "Generating scene with a scale factor of 1.8..."), 1u);
    EXPECT_EQ(FrameMilliseconds(result.output).size(), 1u);
}

// A report of the same second already holds the name (an earlier run's, planted for every
// second this run could end in): the run keeps its own under the first free number.
TEST_F(ProfilingWindowE2ETest, ReportOfTheSameSecondKeepsTheNameAndTheRunTakesTheNext)
{
    fs::create_directories(sandbox.ReportFolder());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<fs::path> earlier;
    for (int64_t second = now - 5; second < now + 180; ++second)
    {
        const std::string name = Tmpl::ProfilingReport::FileName(Tmpl::LogicType::ObjectOriented,
                                                                 Tmpl::SceneSize::Small, 2, second);
        earlier.push_back(sandbox.ReportFolder() / name);
        std::ofstream(earlier.back(), std::ios::binary) << "earlier\n";
    }

    const Result result = RunToEnd(sandbox, {"-profiling", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<fs::path> numbered;
    for (const fs::path& report : Reports(sandbox.ReportFolder()))
        if (std::regex_match(report.filename().string(),
                             std::regex(R"(profiling_logic_ood_scene_1_samples_2_[0-9_]{19}_2\.csv)")))
            numbered.push_back(report);
    ASSERT_EQ(numbered.size(), 1u) << result.output;
    EXPECT_EQ(Reports(sandbox.ReportFolder()).size(), earlier.size() + 1);
    EXPECT_EQ(TextFileLines(numbered[0]).size(), 2u);
    const std::vector<fs::path> details = Reports(sandbox.ReportFolder(), true);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].string(), Tmpl::ProfilingReport::DetailFileName(numbered[0].string()));
    for (const fs::path& path : earlier)
        EXPECT_EQ(ReadFile(path), "earlier\n") << path;
    EXPECT_NE(result.output.find("Finished writing sample data."), std::string::npos) << result.output;
    EXPECT_EQ(Count(result.output, "[ERROR]"), 0u) << result.output;
}

// -detail in the profiling mode: no panel, and the log says why.
TEST_F(ProfilingWindowE2ETest, DetailPanelIsNotDrawnWhileProfilingAndTheLogSaysSo)
{
    const Result result = RunToEnd(sandbox, {"-profiling", "1", "-detail"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[INFO] [Application] The detail panel is not drawn while profiling: no "
                                 "overlay is, so that the frames measure the scene alone."),
              std::string::npos)
        << result.output;
    EXPECT_EQ(Count(result.output, "Detail: "), 0u) << result.output;
}

// On Linux the help and the refusals need no window: they run with no display at all. On
// Windows the help is a message box, and the run waits until a key press dismisses it.
Result RunShowingHelp(const Sandbox& sandbox, const std::vector<std::string>& args)
{
#ifdef VOXELBENCH_UNDER_WINE
    Process process(sandbox, args, VOXELBENCH_RUN_DIR);
    EXPECT_TRUE(DismissMessageBox(process.Pid())) << "no message box showed";
    Result result;
    result.exitCode = process.Wait();
    result.output = process.Output();
    return result;
#else
    return RunToEnd(sandbox, args, VOXELBENCH_RUN_DIR);
#endif
}

TEST_F(ProfilingE2ETest, HelpPrintsTheTextAndExitsWithoutAWindow)
{
#ifdef VOXELBENCH_UNDER_WINE
    XServer server; // the message box needs a display
    ASSERT_TRUE(server.IsRunning()) << "Xvfb did not start";
#else
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
#endif
    const Result result = RunShowingHelp(sandbox, {"-help"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
#ifndef VOXELBENCH_UNDER_WINE
    EXPECT_NE(result.output.find("\nVoxelbench\nExample of data-oriented design, by Vessarolt.\n"),
              std::string::npos)
        << "caption line, then the text\n"
        << result.output;
    // Once: no console record repeats it, cut short.
    EXPECT_EQ(Count(result.output, "Keys, in the window"), 1u) << result.output;
#endif
#ifdef VOXELBENCH_UNDER_WINE
    // The help is one record, longer than a console line: the whole text is in the log file.
    const std::string text = ReadFile(sandbox.ReportFolder() / "example.log");
#else
    const std::string& text = result.output;
#endif
    for (const auto& line : HelpLines)
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(Count(result.output, "Initializing."), 0u);
    EXPECT_EQ(Count(result.output, "[ERROR]"), 0u);
    EXPECT_TRUE(Reports(sandbox.ReportFolder()).empty());
}

#ifndef VOXELBENCH_UNDER_WINE
// At a terminal nobody types at, the help is printed once and the program ends at once,
// without waiting for a key.
TEST_F(ProfilingE2ETest, HelpAtATerminalPrintsOnceAndDoesNotWait)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Launch launch;
    launch.pseudoTerminal = true;
    const Result result = RunToEnd(sandbox, {"-help"}, VOXELBENCH_RUN_DIR, Patience, launch);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Count(result.output, "Keys, in the window"), 1u) << result.output;
    for (const auto& line : HelpLines)
        EXPECT_NE(result.output.find(line), std::string::npos) << line;
    // The log file keeps the whole text, once.
    EXPECT_EQ(Count(ReadFile(sandbox.ReportFolder() / "example.log"), "Keys, in the window"), 1u);
}
#endif

// The exit codes of the command line: 0 for the help, 2 for an option or a value that
// cannot be used, after its error line and the help, and never a window.
TEST_F(ProfilingE2ETest, CommandLineExitCodes)
{
#ifdef VOXELBENCH_UNDER_WINE
    XServer server; // the message box needs a display
    ASSERT_TRUE(server.IsRunning()) << "Xvfb did not start";
#else
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
#endif
    constexpr int Help = 0;
    constexpr int BadArguments = 2;
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string error; // "" for none
    };
    const std::vector<Case> cases = {
        {.args = {"-help"}, .exitCode = Help, .error = ""},
        {.args = {"-dod", "/?"}, .exitCode = Help, .error = ""},
        {.args = {"-bogus"}, .exitCode = BadArguments, .error = "Unknown command line option \"-bogus\"."},
        {.args = {"-profilng", "5"},
         .exitCode = BadArguments,
         .error = "Unknown command line option \"-profilng\"."},
        {.args = {"-dod", "-Bogus"},
         .exitCode = BadArguments,
         .error = "Unknown command line option \"-bogus\"."},
        {.args = {"-scene", "4", "-profiling", "3"},
         .exitCode = BadArguments,
         .error = "Unknown scene size \"4\"."},
        {.args = {"-profiling", "0"}, .exitCode = BadArguments, .error = "Invalid frame count \"0\"."},
        {.args = {"-profiling", "-5"}, .exitCode = BadArguments, .error = "Invalid frame count \"-5\"."},
        {.args = {"-profiling", "2abc"}, .exitCode = BadArguments, .error = "Invalid frame count \"2abc\"."},
        {.args = {"-profiling", "0x3"}, .exitCode = BadArguments, .error = "Invalid frame count \"0x3\"."},
        {.args = {"-profiling", "1e1"}, .exitCode = BadArguments, .error = "Invalid frame count \"1e1\"."},
        {.args = {"-profiling", "1e9"}, .exitCode = BadArguments, .error = "Invalid frame count \"1e9\"."},
        {.args = {"-threads", "99999"}, .exitCode = BadArguments, .error = "Invalid thread count \"99999\"."},
        {.args = {"-threads", "-2"}, .exitCode = BadArguments, .error = "Invalid thread count \"-2\"."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const Result result = RunShowingHelp(sandbox, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
#ifdef VOXELBENCH_UNDER_WINE
        // The help is the message box's; the log file keeps it after the error.
        const std::string text = ReadFile(sandbox.ReportFolder() / "example.log");
#else
        const std::string& text = result.output;
#endif
        const size_t help = text.find("Example of data-oriented design, by Vessarolt.");
        EXPECT_NE(help, std::string::npos) << text;
        if (c.error.empty())
        {
            EXPECT_EQ(Count(text, "[ERROR]"), 0u) << text;
        }
        else
        {
            const size_t error = text.find("[ERROR] [Application] " + c.error);
            EXPECT_NE(error, std::string::npos) << text;
            EXPECT_LT(error, help) << "the error comes before the help";
        }
        EXPECT_EQ(Count(result.output, "Initializing."), 0u);
        EXPECT_TRUE(Reports(sandbox.ReportFolder()).empty());
    }
}

} // namespace
