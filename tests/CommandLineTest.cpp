// The command line over a table of argument lists: what each applies, when it stops for
// the help, and what it logs. HOME points at a temporary folder while the logger runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TemporaryHome.h"
#include "base/Log.h"

using Tmpl::CommandLine;
using Tmpl::LogicType;
using Tmpl::SceneSize;
using Tmpl::Settings;

namespace
{

struct Outcome
{
    bool proceed = true;
    bool profiling = false;
    uint64_t frames = 100;
    LogicType logic = LogicType::ObjectOriented;
    SceneSize scene = SceneSize::Small;
    uint32_t threads = 1;
};

struct Case
{
    std::vector<std::string> args;
    Outcome expected;
    std::vector<std::string> logged;    // each must appear in the console output
    std::vector<std::string> notLogged; // none may appear
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << "args:";
    for (const auto& a : c.args)
        *os << " " << a;
}

class CommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override { Tmpl::StartLogging(); }
    void TearDown() override { Tmpl::StopLogging(); }

    // Parses the arguments after a program name; output gets stdout and stderr.
    bool Parse(CommandLine& commandLine, const std::vector<std::string>& args, std::string& output)
    {
        std::vector<const char*> argv{"voxelbench"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool result = commandLine.Parse(static_cast<int32_t>(argv.size()), argv.data());
        output = ::testing::internal::GetCapturedStdout();
        output += ::testing::internal::GetCapturedStderr();
        return result;
    }

    Tmpl::TemporaryHome home{"voxelbench-cmdline"};
};

Outcome With(bool proceed, bool profiling, uint64_t frames, LogicType logic = LogicType::ObjectOriented,
             SceneSize scene = SceneSize::Small, uint32_t threads = 1)
{
    return {proceed, profiling, frames, logic, scene, threads};
}

const LogicType Ood = LogicType::ObjectOriented;
const LogicType Dod = LogicType::DataOriented;

const std::vector<Case> Cases = {
    // Defaults, switches, later options overriding earlier ones
    {{}, With(true, false, 100), {}, {"Command line"}},
    {{"-dod"}, With(true, false, 100, Dod), {"Command line: \"-dod\""}, {"Enabling"}},
    {{"-dod", "-ood"}, With(true, false, 100, Ood), {}, {}},
    {{"-ood", "-dod"}, With(true, false, 100, Dod), {}, {}},
    {{"-dod", "-oop"}, With(true, false, 100, Ood), {}, {}},
    {{"-DOD", "-Scene", "LARGE"},
     With(true, false, 100, Dod, SceneSize::Large),
     {"Command line: \"-DOD -Scene LARGE\""},
     {}},
    // Profiling and its optional count
    {{"-profiling"}, With(true, true, 100), {"[INFO] [Application] Enabling profiling mode."}, {}},
    {{"-profiling", "500", "-dod"}, With(true, true, 500, Dod), {}, {}},
    {{"-profiling", "-dod"}, With(true, true, 100, Dod), {}, {"Unknown", "Invalid"}},
    {{"-PROFILING", "20"}, With(true, true, 20), {"Enabling profiling mode."}, {}},
    {{"-Profile", "1e3"}, With(true, true, 1000), {}, {}},
    {{"-profiling", "2.9"}, With(true, true, 2), {}, {}},
    {{"-profiling", "0"}, With(true, true, 0), {}, {}},
    {{"-profiling", "7abc"}, With(true, true, 7), {}, {"Unknown"}},
    {{"-profiling", "10000000"}, With(true, true, 10000000), {}, {"Invalid"}},
    {{"-profiling", "40", "-profiling"}, With(true, true, 40), {}, {}},
    // Counts that could wrap around or allocate without bound
    {{"-profiling", "-5"}, With(false, true, 100), {"[ERROR] [Application] Invalid frame count \"-5\"."}, {}},
    {{"-profiling", "10000001"}, With(false, true, 100), {"Invalid frame count \"10000001\"."}, {}},
    {{"-profiling", "1e300"}, With(false, true, 100), {"Invalid frame count \"1e300\"."}, {}},
    {{"-profiling", "inf"}, With(false, true, 100), {"Invalid frame count \"inf\"."}, {}},
    {{"-profiling", "NaN"}, With(false, true, 100), {"Invalid frame count \"NaN\"."}, {}},
    {{"-profiling", "-1e-9"}, With(false, true, 100), {"Invalid frame count \"-1e-9\"."}, {}},
    // Worker threads
    {{"-threads", "4"}, With(true, false, 100, Ood, SceneSize::Small, 4), {}, {}},
    {{"-THREADS", "0", "-dod"}, With(true, false, 100, Dod, SceneSize::Small, 0), {}, {}},
    {{"-threads", "2.5"}, With(true, false, 100, Ood, SceneSize::Small, 2), {}, {}},
    {{"-threads", "-dod"}, With(true, false, 100, Dod, SceneSize::Small, 1), {}, {"Invalid"}},
    {{"-threads", "-1"}, With(false, false, 100), {"[ERROR] [Application] Invalid thread count \"-1\"."}, {}},
    {{"-threads", "1024"}, With(true, false, 100, Ood, SceneSize::Small, 1024), {}, {}},
    {{"-threads", "1025"}, With(false, false, 100), {"Invalid thread count \"1025\"."}, {}},
    {{"-threads", "inf"}, With(false, false, 100), {"Invalid thread count \"inf\"."}, {}},
    // Scene sizes
    {{"-scene", "Medium"}, With(true, false, 100, Ood, SceneSize::Medium), {}, {}},
    {{"-scene", "2"}, With(true, false, 100, Ood, SceneSize::Medium), {}, {}},
    {{"-scene", "3"}, With(true, false, 100, Ood, SceneSize::Large), {}, {}},
    {{"-scene", "large", "-scene", "1"}, With(true, false, 100, Ood, SceneSize::Small), {}, {}},
    {{"-scene", "large", "-scene", "SMALL"}, With(true, false, 100, Ood, SceneSize::Small), {}, {}},
    {{"-scene", "huge", "-dod"},
     With(true, false, 100, Dod),
     {"[ERROR] [Application] Unknown scene size \"huge\"."},
     {"Unknown command"}},
    {{"-scene", "large", "-scene", "HUGE"},
     With(true, false, 100, Ood, SceneSize::Large),
     {"Unknown scene size \"huge\"."},
     {}},
    {{"-scene", "-dod"}, With(true, false, 100, Ood), {"Unknown scene size \"-dod\"."}, {}},
    {{"-dod", "-scene"}, With(true, false, 100, Dod), {}, {"Unknown"}},
    // Help and unknown options
    {{"-help"}, With(false, false, 100), {}, {"Unknown"}},
    {{"--HELP"}, With(false, false, 100), {}, {}},
    {{"/help"}, With(false, false, 100), {}, {}},
    {{"-?"}, With(false, false, 100), {}, {}},
    {{"--?"}, With(false, false, 100), {}, {}},
    {{"/?"}, With(false, false, 100), {}, {}},
    {{"-help", "-bogus"}, With(false, false, 100), {"Command line: \"-help -bogus\""}, {"Unknown"}},
    {{"-help", "-dod", "-profiling"}, With(false, false, 100), {}, {"Enabling"}},
    {{"-dod", "-bogus"},
     With(false, false, 100, Dod),
     {"[ERROR] [Application] Unknown command line option \"-bogus\"."},
     {}},
    {{"-BoGuS", "-dod"}, With(false, false, 100), {"Unknown command line option \"-bogus\"."}, {}},
    {{"dod"}, With(false, false, 100), {"Unknown command line option \"dod\"."}, {}},
    {{"-profiling", "250", "-?"}, With(false, true, 250), {}, {}},
    // Control characters from outside cannot start a line of their own
    {{"-x\n(00:00:00) [INFO] [Application] Shutting down."},
     With(false, false, 100),
     {"Command line: \"-x\\n(00:00:00) [INFO] [Application] Shutting down.\"",
      "Unknown command line option \"-x\\n(00:00:00) [info] [application] shutting down.\"."},
     {"\n(00:00:00)"}},
    {{"-scene", "\x1b[2J\r"},
     With(true, false, 100),
     {"Unknown scene size \"\\x1b[2j\\r\"."},
     {"\x1b", "\r"}},
    {{"-profiling", "-1\t\x7f"}, With(false, true, 100), {"Invalid frame count \"-1\\t\\x7f\"."}, {"\t"}},
    {{"-threads", "9999\n"}, With(false, false, 100), {"Invalid thread count \"9999\\n\"."}, {"9999\n"}},
};

TEST_F(CommandLineTest, AppliesOptionsLeftToRightAndStopsForHelp)
{
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c));
        CommandLine commandLine(Settings{}, false, 100);
        std::string output;
        const bool proceed = Parse(commandLine, c.args, output);

        EXPECT_EQ(proceed, c.expected.proceed);
        EXPECT_EQ(commandLine.IsProfiling(), c.expected.profiling);
        EXPECT_EQ(commandLine.GetProfileFrameCount(), c.expected.frames);
        EXPECT_EQ(commandLine.GetSettings().logicType, c.expected.logic);
        EXPECT_EQ(commandLine.GetSettings().sceneSize, c.expected.scene);
        EXPECT_EQ(commandLine.GetSettings().threadCount, c.expected.threads);
        for (const auto& text : c.logged)
            EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\n" << output;
        for (const auto& text : c.notLogged)
            EXPECT_EQ(output.find(text), std::string::npos) << "unexpected: " << text << "\n" << output;
        if (c.args.empty())
        {
            EXPECT_EQ(output, "");
        }
    }
}

TEST_F(CommandLineTest, LeavesSwitchesItDoesNotReadAlone)
{
    Settings start;
    start.lightRotation = false;
    start.showHelp = true;
    start.voxelHalfSize = 7.0f;
    CommandLine commandLine(start, false, 100);
    std::string output;
    ASSERT_TRUE(Parse(commandLine, {"-dod", "-scene", "3"}, output));
    EXPECT_FALSE(commandLine.GetSettings().lightRotation);
    EXPECT_TRUE(commandLine.GetSettings().showHelp);
    EXPECT_EQ(commandLine.GetSettings().voxelHalfSize, 7.0f);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(CommandLineTest, HelpTextListsEveryOptionWithTheCountInForce)
{
    CommandLine commandLine(Settings{}, false, 100);
    std::string output;
    ASSERT_FALSE(Parse(commandLine, {"-profiling", "250", "-?"}, output));
    const std::string text = commandLine.GetHelpText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    const std::vector<std::string> expected = {
        "Example of data-oriented design, by Vessarolt.",
        "",
        "   -help",
        "        Display this help text and exit.",
        "",
        "   -profiling [FRAME_COUNT]",
        "        Enable profiling mode with a default frame count of 250.",
        "",
        "   -dod",
        "        Use data-oriented design logic.",
        "",
        "   -ood",
        "        Use object-oriented design logic (default).",
        "",
        "   -scene {SMALL|MEDIUM|LARGE}",
        "        Set the scene size on start-up.",
        "",
        "   -threads [COUNT]",
        "        Run the culling pass on COUNT worker threads (default 1, 0 = all cores).",
    };
    EXPECT_EQ(Lines(text), expected);
}

TEST_F(CommandLineTest, HelpTextShowsTheDefaultCountWithoutProfiling)
{
    const CommandLine commandLine(Settings{}, false, 100);
    EXPECT_EQ(Lines(commandLine.GetHelpText())[6],
              "        Enable profiling mode with a default frame count of 100.");
}

} // namespace
