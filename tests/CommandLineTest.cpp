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
#include "logic/Designs.h"

using Tmpl::CommandLine;
using Tmpl::LogicType;
using Tmpl::SceneSize;
using Tmpl::Settings;

namespace
{

using Parsed = CommandLine::Outcome;
// The alias Parsed leaves the name Outcome free for the struct below, which holds the settings as
// well as the result of the parse.
const Parsed Start = Parsed::Start;
const Parsed Help = Parsed::Help;
const Parsed Refused = Parsed::Refused;

// The defaults are what the table test expects from an empty argument list, so a row made with
// designated initializers names just the fields that differ.
struct Outcome
{
    Parsed parsed = Start;
    bool profiling = false;
    // The same number the table test passes to the constructor, so a refused count shows up as an
    // unchanged 100.
    uint64_t frames = 100;
    LogicType logic = LogicType::ObjectOriented;
    SceneSize scene = SceneSize::Small;
    // Holds the count as it was asked for: "-threads 0" is expected to stay 0 here and not to
    // become a number of CPUs.
    uint32_t threads = 1;
    bool detail = false;
};

struct Case
{
    // Without the program name, which Parse puts in front.
    std::vector<std::string> args;
    // Checked in full for refused rows too. Options before the refused word stay applied and those
    // after it aren't: "-pruned detail" ends with Pruned, while "-BoGuS -dod" still has the
    // object-oriented logic.
    Outcome expected;
    std::vector<std::string> logged;    // each must appear in the console output
    std::vector<std::string> notLogged; // none may appear
};

// GoogleTest finds this by argument-dependent lookup when PrintToString gets a Case, so it has to
// stay in the same namespace as Case. Without it a failing row would be shown as raw bytes instead
// of its arguments.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << "args:";
    for (const auto& a : c.args)
        *os << " " << a;
}

class CommandLineTest : public ::testing::Test
{
protected:
    // The home member is built before SetUp and destroyed after TearDown, so the logger starts and
    // stops while the temporary folder is in place.
    void SetUp() override { Tmpl::StartLogging(); }
    void TearDown() override { Tmpl::StopLogging(); }

    // Parses the arguments after a program name; output gets stdout and stderr.
    Parsed Parse(CommandLine& commandLine, const std::vector<std::string>& args, std::string& output)
    {
        // The pointers borrow from args, which must outlive the call. The program name fills
        // argv[0], as in a real argument list.
        std::vector<const char*> argv{"voxelbench"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const Parsed result = commandLine.Parse(static_cast<int32_t>(argv.size()), argv.data());
        // Ends both captures, which must happen before the next call because GoogleTest allows one
        // capture per stream at a time. Standard error is appended after standard output, so the
        // order of lines across the two streams is lost and tests can't rely on it.
        output = ::testing::internal::GetCapturedStdout();
        output += ::testing::internal::GetCapturedStderr();
        return result;
    }

    // A member and not a local of SetUp, so that it lasts for the whole test, TearDown included.
    Tmpl::TemporaryHome home{"voxelbench-cmdline"};
};

// Short form for rows that leave the detail panel off. It has no parameter for detail, so rows
// that need it use designated initializers on Outcome.
Outcome With(Parsed parsed, bool profiling, uint64_t frames, LogicType logic = LogicType::ObjectOriented,
             SceneSize scene = SceneSize::Small, uint32_t threads = 1)
{
    // Filled by position, so the order must match the fields of Outcome; detail, the last one,
    // keeps its default of false.
    return {parsed, profiling, frames, logic, scene, threads};
}

const LogicType Ood = LogicType::ObjectOriented;
const LogicType Dod = LogicType::DataOriented;

const LogicType Pruned = LogicType::Pruned;
const LogicType DodScalar = LogicType::DataOrientedScalar;

// What follows an option decides how it is read. "-threads -dod" takes -dod as the next option and
// keeps the count, but "-threads -1" is a refused count. "-scene" takes whatever word comes next,
// so "-scene -dod" is refused, while "-scene" as the last word changes nothing. A repeated
// "-profiling" without a number keeps the earlier 40. The rows call With and use the constants
// above, so the table must stay below them in this file.
const std::vector<Case> Cases = {
    // The data-oriented design's scalar loop, a design of its own
    {{"-dod-scalar"}, Outcome{.logic = DodScalar}, {}, {"Unknown"}},
    {{"-DOD-Scalar", "-dod"}, Outcome{.logic = Dod}, {}, {}},
    {{"-dod", "-dod-scalar", "-threads", "2"}, Outcome{.logic = DodScalar, .threads = 2}, {}, {}},
    {{"-dodscalar"}, Outcome{.parsed = Refused}, {"Unknown command line option \"-dodscalar\"."}, {}},
    {{"-dod-scalar", "-scalar"},
     Outcome{.parsed = Refused, .logic = DodScalar},
     {"Unknown command line option \"-scalar\"."},
     {}},
    // The third design and the detail panel
    {{"-pruned"}, Outcome{.logic = Pruned}, {}, {"Unknown"}},
    {{"-PRUNED", "-dod"}, Outcome{.logic = Dod}, {}, {}},
    {{"-dod", "-Pruned", "-threads", "3"}, Outcome{.logic = Pruned, .threads = 3}, {}, {}},
    {{"-detail"}, Outcome{.detail = true}, {}, {"Unknown"}},
    {{"-profiling", "-DETAIL", "-pruned"},
     Outcome{.profiling = true, .logic = Pruned, .detail = true},
     {},
     {}},
    {{"-pruned", "detail"},
     Outcome{.parsed = Refused, .logic = Pruned},
     {"Unknown command line option \"detail\"."},
     {}},
    // Defaults, switches, later options overriding earlier ones
    {{}, With(Start, false, 100), {}, {"Command line"}},
    {{"-dod"}, With(Start, false, 100, Dod), {"Command line: \"-dod\""}, {"Enabling"}},
    {{"-dod", "-ood"}, With(Start, false, 100, Ood), {}, {}},
    {{"-ood", "-dod"}, With(Start, false, 100, Dod), {}, {}},
    {{"-dod", "-oop"}, With(Start, false, 100, Ood), {}, {}},
    {{"-DOD", "-Scene", "LARGE"},
     With(Start, false, 100, Dod, SceneSize::Large),
     {"Command line: \"-DOD -Scene LARGE\""},
     {}},
    // Profiling and its optional count
    {{"-profiling"}, With(Start, true, 100), {"[INFO] [Application] Enabling profiling mode."}, {}},
    {{"-profiling", "500", "-dod"}, With(Start, true, 500, Dod), {}, {}},
    {{"-profiling", "-dod"}, With(Start, true, 100, Dod), {}, {"Unknown", "Invalid"}},
    {{"-PROFILING", "20"}, With(Start, true, 20), {"Enabling profiling mode."}, {}},
    {{"-profiling", "0012"}, With(Start, true, 12), {}, {"Invalid"}},
    {{"-profiling", "10000000"}, With(Start, true, 10000000), {}, {"Invalid"}},
    {{"-profiling", "40", "-profiling"}, With(Start, true, 40), {}, {}},
    // Counts that are no whole number, or could wrap around or allocate without bound: refused
    {{"-profiling", "0"},
     With(Refused, true, 100),
     {"[ERROR] [Application] Invalid frame count \"0\". A frame count is a whole number from 1 to 10000000."},
     {}},
    {{"-profiling", "2abc"}, With(Refused, true, 100), {"Invalid frame count \"2abc\"."}, {"Unknown"}},
    {{"-profiling", "0x3"}, With(Refused, true, 100), {"Invalid frame count \"0x3\"."}, {}},
    {{"-profiling", "1e1"}, With(Refused, true, 100), {"Invalid frame count \"1e1\"."}, {}},
    {{"-Profile", "1e3"}, With(Refused, true, 100), {"Invalid frame count \"1e3\"."}, {}},
    {{"-profiling", "2.9"}, With(Refused, true, 100), {"Invalid frame count \"2.9\"."}, {}},
    {{"-profiling", "+5"}, With(Refused, true, 100), {"Invalid frame count \"+5\"."}, {}},
    {{"-profiling", " 5"}, With(Refused, true, 100), {"Invalid frame count \" 5\"."}, {}},
    {{"-profiling", "-5"},
     With(Refused, true, 100),
     {"[ERROR] [Application] Invalid frame count \"-5\"."},
     {}},
    {{"-profiling", "10000001"}, With(Refused, true, 100), {"Invalid frame count \"10000001\"."}, {}},
    {{"-profiling", "99999999999999999999999"},
     With(Refused, true, 100),
     {"Invalid frame count \"99999999999999999999999\"."},
     {}},
    {{"-profiling", "1e300"}, With(Refused, true, 100), {"Invalid frame count \"1e300\"."}, {}},
    {{"-profiling", "inf"}, With(Refused, true, 100), {"Invalid frame count \"inf\"."}, {}},
    {{"-profiling", "NaN"}, With(Refused, true, 100), {"Invalid frame count \"NaN\"."}, {}},
    {{"-profiling", "-1e-9"}, With(Refused, true, 100), {"Invalid frame count \"-1e-9\"."}, {}},
    // Worker threads
    {{"-threads", "4"}, With(Start, false, 100, Ood, SceneSize::Small, 4), {}, {}},
    {{"-THREADS", "0", "-dod"}, With(Start, false, 100, Dod, SceneSize::Small, 0), {}, {}},
    {{"-threads", "2.5"},
     With(Refused, false, 100),
     {"Invalid thread count \"2.5\". A thread count is a whole number from 0 (the CPUs this process may "
      "use) to 1024."},
     {}},
    {{"-threads", "4x"}, With(Refused, false, 100), {"Invalid thread count \"4x\"."}, {}},
    {{"-threads", "-dod"}, With(Start, false, 100, Dod, SceneSize::Small, 1), {}, {"Invalid"}},
    {{"-threads", "-1"},
     With(Refused, false, 100),
     {"[ERROR] [Application] Invalid thread count \"-1\"."},
     {}},
    {{"-threads", "1024"}, With(Start, false, 100, Ood, SceneSize::Small, 1024), {}, {}},
    {{"-threads", "1025"}, With(Refused, false, 100), {"Invalid thread count \"1025\"."}, {}},
    {{"-threads", "inf"}, With(Refused, false, 100), {"Invalid thread count \"inf\"."}, {}},
    // Scene sizes
    {{"-scene", "Medium"}, With(Start, false, 100, Ood, SceneSize::Medium), {}, {}},
    {{"-scene", "2"}, With(Start, false, 100, Ood, SceneSize::Medium), {}, {}},
    {{"-scene", "3"}, With(Start, false, 100, Ood, SceneSize::Large), {}, {}},
    {{"-scene", "large", "-scene", "1"}, With(Start, false, 100, Ood, SceneSize::Small), {}, {}},
    {{"-scene", "large", "-scene", "SMALL"}, With(Start, false, 100, Ood, SceneSize::Small), {}, {}},
    {{"-scene", "huge", "-dod"},
     With(Refused, false, 100),
     {"[ERROR] [Application] Unknown scene size \"huge\". A scene size is small, medium or large (or 1, 2, "
      "3)."},
     {"Unknown command"}},
    {{"-scene", "large", "-scene", "HUGE"},
     With(Refused, false, 100, Ood, SceneSize::Large),
     {"Unknown scene size \"huge\"."},
     {}},
    {{"-scene", "4", "-profiling", "3"}, With(Refused, false, 100), {"Unknown scene size \"4\"."}, {}},
    {{"-scene", "-dod"}, With(Refused, false, 100, Ood), {"Unknown scene size \"-dod\"."}, {}},
    {{"-dod", "-scene"}, With(Start, false, 100, Dod), {}, {"Unknown"}},
    // Help and unknown options
    {{"-help"}, With(Help, false, 100), {}, {"Unknown"}},
    {{"--HELP"}, With(Help, false, 100), {}, {}},
    {{"/help"}, With(Help, false, 100), {}, {}},
    {{"-?"}, With(Help, false, 100), {}, {}},
    {{"--?"}, With(Help, false, 100), {}, {}},
    {{"/?"}, With(Help, false, 100), {}, {}},
    {{"-help", "-bogus"}, With(Help, false, 100), {"Command line: \"-help -bogus\""}, {"Unknown"}},
    {{"-help", "-dod", "-profiling"}, With(Help, false, 100), {}, {"Enabling"}},
    {{"-dod", "-bogus"},
     With(Refused, false, 100, Dod),
     {"[ERROR] [Application] Unknown command line option \"-bogus\"."},
     {}},
    {{"-BoGuS", "-dod"}, With(Refused, false, 100), {"Unknown command line option \"-bogus\"."}, {}},
    {{"dod"}, With(Refused, false, 100), {"Unknown command line option \"dod\"."}, {}},
    {{"-profiling", "250", "-?"}, With(Help, true, 250), {}, {}},
    // Control characters from outside cannot start a line of their own
    {{"-x\n(00:00:00) [INFO] [Application] Shutting down."},
     With(Refused, false, 100),
     {"Command line: \"-x\\n(00:00:00) [INFO] [Application] Shutting down.\"",
      "Unknown command line option \"-x\\n(00:00:00) [info] [application] shutting down.\"."},
     {"\n(00:00:00)"}},
    {{"-scene", "\x1b[2J\r"},
     With(Refused, false, 100),
     {"Unknown scene size \"\\x1b[2j\\r\"."},
     {"\x1b", "\r"}},
    // Bytes that are not UTF-8 are escaped as the command-line record escapes them, not U+FFFD
    {{"-\xff\xfe"},
     With(Refused, false, 100),
     {"Command line: \"-\\xff\\xfe\"", "Unknown command line option \"-\\xff\\xfe\"."},
     {"\xff", "\xef\xbf\xbd"}},
    {{"-PrOf\xc3iLE\xe2\x82"},
     With(Refused, false, 100),
     {"Unknown command line option \"-prof\\xc3ile\\xe2\\x82\"."},
     {"\xef\xbf\xbd"}},
    {{"-scene", "HUGE\x80\xc3\xa9"},
     With(Refused, false, 100),
     {"Unknown scene size \"huge\\x80\xc3\xa9\"."},
     {"\xef\xbf\xbd"}},
    {{"-profiling", "-1\t\x7f"}, With(Refused, true, 100), {"Invalid frame count \"-1\\t\\x7f\"."}, {"\t"}},
    {{"-threads", "9999\n"}, With(Refused, false, 100), {"Invalid thread count \"9999\\n\"."}, {"9999\n"}},
};

TEST_F(CommandLineTest, AppliesOptionsLeftToRightAndStopsForHelp)
{
    // The rows share one logger, started in SetUp, but each has its own capture, so the text
    // searched belongs to that row alone.
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c));
        // A new object per row, so no option carries over from the row before.
        CommandLine commandLine(Settings{}, false, 100);
        std::string output;
        const Parsed parsed = Parse(commandLine, c.args, output);

        EXPECT_EQ(parsed, c.expected.parsed);
        // Profiling is switched on before its count is looked at, so "-profiling 0" is refused and
        // still leaves it true. After "-help" it stays false, because the options behind the help
        // aren't applied.
        EXPECT_EQ(commandLine.IsProfiling(), c.expected.profiling);
        // Both ends of the range are in the table: 10000000 is accepted and 10000001 refused.
        // Leading zeros don't mean octal, so "0012" is 12.
        EXPECT_EQ(commandLine.GetProfileFrameCount(), c.expected.frames);
        EXPECT_EQ(commandLine.GetSettings().logicType, c.expected.logic);
        // A refused size doesn't undo an earlier one: "-scene large -scene HUGE" ends as Large.
        EXPECT_EQ(commandLine.GetSettings().sceneSize, c.expected.scene);
        // The upper limit is tested on both sides: 1024 is kept, and 1025 is refused and leaves
        // the default of 1.
        EXPECT_EQ(commandLine.GetSettings().threadCount, c.expected.threads);
        EXPECT_EQ(commandLine.GetSettings().showDetail, c.expected.detail);
        // A search for part of the output, so time stamps and neighbouring lines don't matter. The
        // "Command line" record keeps the case as typed, but a refusal quotes the word in lower
        // case: "-BoGuS" is reported as "-bogus".
        for (const auto& text : c.logged)
            EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\n" << output;
        // Searches both streams as a whole, so a row that forbids a raw tab or escape byte fails
        // if any log line contains one.
        for (const auto& text : c.notLogged)
            EXPECT_EQ(output.find(text), std::string::npos) << "unexpected: " << text << "\n" << output;
        // Stricter than a notLogged entry: without arguments there must be no output at all, not
        // even the record of the command line.
        if (c.args.empty())
        {
            EXPECT_EQ(output, "");
        }
    }
}

// Every design of the table is an option of its short name (and its second word), and
// the help lists each option and each design key.
TEST_F(CommandLineTest, EveryDesignHasItsOptionAndItsHelpLines)
{
    // Taken once, from an object that has parsed nothing, since the help is expected to list every
    // design whichever one is selected.
    const std::string help = CommandLine(Settings{}, false, 100).GetHelpText();
    for (const Tmpl::Design& design : Tmpl::Designs())
    {
        SCOPED_TRACE(design.name);
        // The dash is added to the name here but not to the alias, so an alias in the design table
        // has to include its own dash. A design without an alias has a null pointer there, which
        // must not reach the vector of strings.
        std::vector<std::string> words = {std::string("-") + design.name};
        if (design.alias)
            words.push_back(design.alias);
        for (const std::string& word : words)
        {
            // Starting from Pruned and then passing "-dod" gives the tested word something to
            // override. If the word were accepted but ignored, the logic would stay DataOriented
            // and each design but dod itself would fail; for dod, the start value shows that the
            // option has an effect.
            CommandLine commandLine(Settings{.logicType = LogicType::Pruned}, false, 100);
            std::string output;
            EXPECT_EQ(Parse(commandLine, {"-dod", word}, output), Start) << output;
            EXPECT_EQ(commandLine.GetSettings().logicType, design.type) << word;
        }
        // The line break right after the name makes this an exact match: without it, "-dod" would
        // also be found in the line of "-dod-scalar".
        EXPECT_NE(help.find(std::string("\n   -") + design.name + "\n        Use "), std::string::npos)
            << help;
        // A key of 0 marks a design that no key selects, so there is no help line to look for.
        if (design.key != 0)
        {
            EXPECT_NE(help.find(std::string("\n   ") + design.key + "           " + design.keyHelp + "\n"),
                      std::string::npos)
                << help;
        }
    }
}

// Guards against a parse that builds its settings from scratch: values given to the constructor
// must survive when no argument names them, even while other options are applied.
TEST_F(CommandLineTest, LeavesSwitchesItDoesNotReadAlone)
{
    Settings start;
    start.lightRotation = false;
    start.showHelp = true;
    start.voxelHalfSize = 7.0f;
    CommandLine commandLine(start, false, 100);
    std::string output;
    ASSERT_EQ(Parse(commandLine, {"-dod", "-scene", "3"}, output), Start);
    EXPECT_FALSE(commandLine.GetSettings().lightRotation);
    EXPECT_TRUE(commandLine.GetSettings().showHelp);
    // Exact comparison is fine here, as 7 has an exact float value and is passed through without
    // arithmetic.
    EXPECT_EQ(commandLine.GetSettings().voxelHalfSize, 7.0f);
}

// Splits at line breaks and drops them. Blank lines stay as empty strings, but a final line break
// adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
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
    // The count is applied before "-?" stops the parse, so the help must show 250 and not the 100
    // from the constructor.
    ASSERT_EQ(Parse(commandLine, {"-profiling", "250", "-?"}, output), Help);
    const std::string text = commandLine.GetHelpText();
    // An assertion and not an expectation, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    // The start of the help, word for word, with the designs in the order ood, dod-scalar, dod,
    // pruned. A changed wording or a new option has to be entered here too; the keys that follow
    // are left to the next test.
    const std::vector<std::string> expected = {
        "Example of data-oriented design, by Vessarolt.",
        "",
        "   -help",
        "        Display this help text and exit.",
        "",
        "   -profiling [FRAME_COUNT]",
        "        Enable profiling mode with a default frame count of 250.",
        "",
        "   -ood",
        "        Use object-oriented design logic (default).",
        "",
        "   -dod-scalar",
        "        Use data-oriented design logic with its scalar loop: the same columns,",
        "        one box at a time (the same culled voxels as -dod).",
        "",
        "   -dod",
        "        Use data-oriented design logic.",
        "",
        "   -pruned",
        "        Use the pruned logic: the boxes laid out in a grid that each ray walks,",
        "        testing only the few boxes it passes (the same culled voxels as -dod).",
        "",
        "   -detail",
        "        Start with the detail panel: frame-time graph and fine timings.",
        "",
        "   -scene {SMALL|MEDIUM|LARGE}",
        "        Set the scene size on start-up.",
        "",
        "   -threads [COUNT]",
        "        Run the culling pass on COUNT worker threads (default 1; 0 = the CPUs",
        "        this process may use).",
    };
    const std::vector<std::string> lines = Lines(text);
    // Keeps the iterator range below inside the vector. It asks for more lines than expected, not
    // just as many, because the list of keys comes after the options.
    ASSERT_GT(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
}

// After the options, every key the window answers to, each on a line of its own.
TEST_F(CommandLineTest, HelpTextListsTheKeysAfterTheOptions)
{
    const std::string text = CommandLine(Settings{}, false, 100).GetHelpText();
    // The line break in front makes sure the heading starts a line of its own.
    const size_t keys = text.find("\nKeys, in the window:\n");
    // Has to stop the test: npos + 1 wraps to 0, so the loop below would read the options as if
    // they were keys.
    ASSERT_NE(keys, std::string::npos) << text;
    // Also fails if the threads option is missing, since find then returns npos, the largest value
    // there is.
    EXPECT_GT(keys, text.find("   -threads [COUNT]"));
    std::vector<std::string> keyNames;
    // Key lines are those indented by three spaces; rfind with position 0 is a test for that
    // prefix. The name runs from column 3 to the next pair of spaces, so "Left Shift" keeps its
    // single space. A continuation line with deeper indentation would give an empty name and fail
    // the comparison, so each key's help has to fit on one line.
    for (const std::string& line : Lines(text.substr(keys + 1)))
        if (line.rfind("   ", 0) == 0)
            keyNames.push_back(line.substr(3, line.find("  ", 3) - 3));
    // Compares the whole list, so a missing, repeated or moved key fails as well.
    EXPECT_EQ(keyNames, (std::vector<std::string>{"A, D", "W, S", "Left Shift", "J, K", "Space", "1, 2, 3",
                                                  "C", "F", "V", "R", "P", "G", "H", "T", "B", "Esc"}));
}

TEST_F(CommandLineTest, HelpTextShowsTheDefaultCountWithoutProfiling)
{
    const CommandLine commandLine(Settings{}, false, 100);
    // Index 6 is the seventh line, blank lines included: the title, a blank, two lines for -help,
    // a blank, the -profiling line and then this one. Nothing was parsed, so the 100 comes from
    // the constructor.
    EXPECT_EQ(Lines(commandLine.GetHelpText())[6],
              "        Enable profiling mode with a default frame count of 100.");
}

} // namespace
