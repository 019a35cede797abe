// The detail panel's text: the ladder step, sub-millisecond figures, the light's angle within
// one turn, the threads, the design keys, and a benchmark command whose origin reads back as
// the very floats of the light.
#include "DetailPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace Tmpl
{
namespace
{

// Splits the panel's text so the tests can address a line by its index. getline drops the line
// break and adds no entry for a trailing one, but an empty line in the middle still counts, so an
// inserted line shifts every index after it.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Readings shared by the tests, which override single fields before Build. The four thread counts
// all differ, so a line or command that took the wrong one would show a wrong number.
DetailStatus Status()
{
    DetailStatus status;
    status.updateUs = 412;
    status.renderUs = 1530;
    status.gpuUs = 87;
    status.frameUs = 16667;
    // More than two turns: 745.5 - 2 * 360 = 25.5, the angle the panel has to print.
    status.lightAngle = 745.5f;
    status.lightPosition = {-933.8131f, 10.0f, 357.7704f};
    status.threadsRan = 3;
    status.threadsAsked = 24;
    // Goes into the benchmark command as --threads 4; the threads line prints the other three
    // counts.
    status.threadsInUse = 4;
    status.threadsUsable = 15;
    status.simdTarget = "AVX2";
    return status;
}

TEST(DetailPanelTest, LinesCarryMicrosecondsAsMillisecondsWithThreeDecimals)
{
    DetailPanel panel;
    panel.Build(Settings{.logicType = LogicType::Pruned, .sceneSize = SceneSize::Medium}, Status());
    const std::vector<std::string> lines = Lines(panel.GetText());
    // Stops the test here if lines are missing, as the checks below index up to lines[8].
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "pruned: step 4 of 4, the pruned grid");
    EXPECT_EQ(lines[1], "Update: 0.412 ms");
    EXPECT_EQ(lines[2], "Render on the CPU: 1.530 ms");
    // Under 100 microseconds the decimals need a leading zero: 87 gives 0.087, not 0.87.
    EXPECT_EQ(lines[3], "Render on the GPU: 0.087 ms");
    EXPECT_EQ(lines[4], "Frame: 16.667 ms");
    // \xC2\xB0 is the degree sign in UTF-8. A hex escape takes in every hex digit that follows, so
    // the space after it is what ends it. The position is rounded to two decimals here.
    EXPECT_EQ(lines[5], "Light: 25.50\xC2\xB0 at (-933.81, 10.00, 357.77)");
    EXPECT_EQ(lines[6], "Threads: 3 ran the last Update, 24 asked for, 15 usable");
    EXPECT_EQ(lines[7], "SIMD target: AVX2");
    // The same position as in the light's line, but with all the digits its floats need, and 10
    // without decimals.
    EXPECT_EQ(lines[8],
              "Same Update: voxelbench-bench --scene medium --origin -933.8131,10,357.7704 --logic pruned "
              "--threads 4");
}

// The first line names the design on screen and its step on the ladder; the key lines name
// every design key, each with the design it would select now.
TEST(DetailPanelTest, NamesTheLadderStepAndEveryDesignKey)
{
    // A design's key leads to that design, or away from it when it is already on screen. So V
    // under dod-scalar offers dod, R under dod offers ood, and P under pruned offers
    // previousLogic, here the scalar loop.
    const struct
    {
        Settings settings;
        std::vector<std::string> first;
        std::vector<std::string> keys;
    } cases[] = {
        {.settings = {},
         .first = {"ood: step 1 of 4, objects: one member call per pair"},
         .keys = {"Data-oriented logic, scalar loop: [V]", "Data-oriented logic: [R]", "Pruned logic: [P]"}},
        {.settings = {.logicType = LogicType::DataOrientedScalar},
         .first = {"dod-scalar: step 2 of 4, columns: the same test, one box at a time"},
         .keys = {"Data-oriented logic: [V]", "Data-oriented logic: [R]", "Pruned logic: [P]"}},
        {.settings = {.logicType = LogicType::DataOriented},
         .first = {"dod: step 3 of 4, SIMD over the columns"},
         .keys = {"Data-oriented logic, scalar loop: [V]", "Object-oriented logic: [R]",
                  "Pruned logic: [P]"}},
        {.settings = {.logicType = LogicType::Pruned, .previousLogic = LogicType::DataOrientedScalar},
         .first = {"pruned: step 4 of 4, the pruned grid"},
         .keys = {"Data-oriented logic, scalar loop: [V]", "Data-oriented logic: [R]",
                  "Data-oriented logic, scalar loop: [P]"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first[0]);
        DetailPanel panel;
        panel.Build(c.settings, Status());
        const std::vector<std::string> lines = Lines(panel.GetText());
        // Nine status lines (0 to 8), three design keys (9 to 11) and three fixed keys (12 to 14).
        // The exact count is asserted first because the iterator ranges below would otherwise run
        // past the end.
        ASSERT_EQ(lines.size(), 15u);
        EXPECT_EQ(lines[0], c.first[0]);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 12), c.keys);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 12, lines.end()),
                  (std::vector<std::string>{"Hide detail: [T]", "Benchmark command to the log: [B]",
                                            "Quit: [Esc]"}));
    }
}

TEST(DetailPanelTest, GpuTimeWaitsForItsFirstResultAndAnglesStayWithinATurn)
{
    DetailStatus status = Status();
    // A negative time means no result yet, and the panel prints words in place of a number.
    status.gpuUs = -1;
    // A negative angle wraps upwards: -30 + 360 = 330.
    status.lightAngle = -30.0f;
    DetailPanel panel;
    panel.Build(Settings{}, status);
    const std::vector<std::string> lines = Lines(panel.GetText());
    EXPECT_EQ(lines[3], "Render on the GPU: waiting for the first timer result");
    // Thirteen characters are "Light: " and "330.00"; the degree sign and the position are left
    // out of the comparison.
    EXPECT_EQ(lines[5].substr(0, 13), "Light: 330.00");
}

// The first frame has no whole frame before it: no figure smaller than its own parts.
TEST(DetailPanelTest, FrameTimeWaitsForTheFirstWholeFrame)
{
    DetailStatus status = Status();
    status.frameUs = -1;
    DetailPanel panel;
    panel.Build(Settings{}, status);
    EXPECT_EQ(Lines(panel.GetText())[4], "Frame: waiting for the first whole frame");
    status.frameUs = 0;
    panel.Build(Settings{}, status);
    EXPECT_EQ(Lines(panel.GetText())[4], "Frame: 0.000 ms");
}

// Highway's AVX3 targets are AVX-512, and the panel says so; a design without a SIMD loop
// has none.
TEST(DetailPanelTest, SimdTargetLineNamesAvx512AndNoneForADesignWithoutOne)
{
    // The suffix goes to AVX3 and to names that continue it, such as AVX3_ZEN4, while AVX2 stays
    // bare. A null target prints as none.
    const struct
    {
        const char* target;
        const char* line;
    } cases[] = {
        {.target = nullptr, .line = "SIMD target: none"},
        {.target = "SSE2", .line = "SIMD target: SSE2"},
        {.target = "AVX2", .line = "SIMD target: AVX2"},
        {.target = "AVX3", .line = "SIMD target: AVX3 (AVX-512)"},
        {.target = "AVX3_ZEN4", .line = "SIMD target: AVX3_ZEN4 (AVX-512)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        DetailStatus status = Status();
        status.simdTarget = c.target;
        DetailPanel panel;
        panel.Build(Settings{}, status);
        const std::vector<std::string> lines = Lines(panel.GetText());
        ASSERT_GE(lines.size(), 8u);
        EXPECT_EQ(lines[7], c.line);
    }
}

// The benchmark must start from the very light position: every float reads back unchanged.
TEST(DetailPanelTest, BenchOriginReadsBackAsTheSameFloats)
{
    // Values that a fixed or short format would damage: 1e-7f would become 0 with six decimals,
    // and -999.99994f is the float next to -1000, which six significant digits would round it to.
    const Vec3 origins[] = {{1000.0f, 10.0f, 0.0f},
                            {-933.8131f, 10.0f, 357.7704f},
                            {0.1f, 1e-7f, -999.99994f},
                            {-0.0f, 10.0f, 3.0e-3f}};
    // Runs in step with origins and names: entry k of each belongs to the same case. The loop
    // takes its count from origins, so all three need the same length.
    const LogicType logics[] = {LogicType::ObjectOriented, LogicType::DataOriented, LogicType::Pruned,
                                LogicType::DataOrientedScalar};
    const char* const names[] = {"ood", "dod", "pruned", "dod-scalar"};
    for (size_t k = 0; k < std::size(origins); ++k)
    {
        const Settings settings{.logicType = logics[k], .sceneSize = SceneSize::Large};
        const std::string command = DetailPanel::BenchCommand(settings, origins[k], 7);
        SCOPED_TRACE(command);
        const std::string prefix = "voxelbench-bench --scene large --origin ";
        // Has to hold before the pointer is moved past the prefix, as a shorter command would
        // leave it outside the string.
        ASSERT_EQ(command.substr(0, prefix.size()), prefix);
        const char* text = command.c_str() + prefix.size();
        char* end = nullptr;
        const float x = std::strtof(text, &end);
        ASSERT_EQ(*end, ',');
        // end + 1 skips the comma and is worked out before strtof writes the new stop to end, so
        // one variable can serve both purposes.
        const float y = std::strtof(end + 1, &end);
        ASSERT_EQ(*end, ',');
        const float z = std::strtof(end + 1, &end);
        // Exact equality on purpose: EXPECT_FLOAT_EQ allows a few units in the last place and
        // would accept a rounded origin.
        EXPECT_EQ(x, origins[k].x);
        EXPECT_EQ(y, origins[k].y);
        EXPECT_EQ(z, origins[k].z);
        // Compares all that is left after the third number, so nothing may stand between the
        // origin and --logic or follow the thread count.
        EXPECT_EQ(std::string(end), std::string(" --logic ") + names[k] + " --threads 7");
    }
}

} // namespace
} // namespace Tmpl
