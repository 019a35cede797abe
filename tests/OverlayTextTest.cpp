// The overlay text line by line: the status block, the hint, the key list in the help
// states that change it, the empty scene, and the cut of an over-long line.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "OverlayText.h"

using Tmpl::CameraMode;
using Tmpl::LogicType;
using Tmpl::OverlayStatus;
using Tmpl::OverlayText;
using Tmpl::Settings;

namespace
{

// Checks the overlay text by building it from chosen settings and status values and comparing the
// result line by line. Most tests go through the helper Build, which uses a new OverlayText for
// each call, checks the end of the text and splits it into a vector of lines. HelpPart then drops
// the status block, so the help tests compare the key list alone. The last two tests hold an
// OverlayText themselves, because they check what happens between two calls on the same object.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Build(const Settings& settings, const OverlayStatus& status)
{
    OverlayText overlay;
    overlay.Build(settings, status);
    // Checked on the raw text, because std::getline gives the same lines with or without a final
    // line feed, so the split result could not show one. back() needs a non-empty text.
    EXPECT_NE(overlay.GetText().back(), '\n') << "no line feed after the last line";
    return Lines(overlay.GetText());
}

// Returns what follows the seven status lines: two for the design, then update, render, voxels,
// culled and eye. With showHelp off that is only the hint line. A status line added or removed
// must change the 7 here and the fixed indexes in the tests below.
std::vector<std::string> HelpPart(const Settings& settings)
{
    const std::vector<std::string> lines = Build(settings, OverlayStatus{});
    return {lines.begin() + 7, lines.end()};
}

OverlayStatus StartStatus()
{
    OverlayStatus status;
    // The overlay shows whole milliseconds cut down, not rounded: 2999 gives 2 and 999 gives 0.
    // Rounding would give 3 and 1, so these values tell the two apart.
    status.updateTime = 2999; // under 3 ms
    status.renderTime = 999;  // under 1 ms
    status.voxelCount = 123456;
    // 23456 of 123456 is 18.9995 percent, which must print as 19.00: unlike the times, the
    // percentage is rounded.
    status.culledCount = 23456;
    // 45 degrees in radians. Sine and cosine are both about 0.70711 there, so x and z of the eye
    // come to 3535.53 at a distance of 5000.
    const float a = 45.0f * 0.017453292f;
    status.eye = {std::cos(a) * 5000.0f, 0.0f, std::sin(a) * 5000.0f};
    return status;
}

TEST(OverlayTextTest, StatusBlockAndHintAtStartUp)
{
    const std::vector<std::string> expected = {
        "Object-oriented logic",
        "Step 1 of 4, objects: one member call per pair",
        "Update: 2 ms",
        "Render: 0 ms",
        "Voxels: 123456",
        "Culled: 23456 (19.00%)",
        "Eye: (3535.53, 0.00, 3535.53)",
        "Help: [H]",
    };
    // Compares the whole vector, so an extra, missing or reordered line fails too. Default
    // settings stand for the object-oriented design with the help hidden.
    EXPECT_EQ(Build(Settings{}, StartStatus()), expected);
}

// The first two lines name the design on screen and its step on the ladder.
TEST(OverlayTextTest, FirstLinesNameTheSelectedLogicAndItsStep)
{
    const struct
    {
        LogicType logic;
        std::vector<std::string> first;
    } cases[] = {
        {LogicType::ObjectOriented,
         {"Object-oriented logic", "Step 1 of 4, objects: one member call per pair"}},
        {LogicType::DataOrientedScalar,
         {"Data-oriented logic, scalar loop", "Step 2 of 4, columns: the same test, one box at a time"}},
        {LogicType::DataOriented, {"Data-oriented logic", "Step 3 of 4, SIMD over the columns"}},
        {LogicType::Pruned, {"Pruned logic", "Step 4 of 4, the pruned grid"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first[0]);
        Settings settings;
        settings.logicType = c.logic;
        const std::vector<std::string> lines = Build(settings, StartStatus());
        // Only the two design lines are compared; the status values do not matter here.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), c.first);
    }
}

// The help lists every design key, each naming what it would select now: V between the
// data-oriented design's loops, R between the objects and the SIMD loop, P into pruned and
// back to the design before it.
TEST(OverlayTextTest, HelpListsEveryDesignKeyWithWhereItLeads)
{
    // Fields a row leaves out keep their Settings defaults, so the first row covers the
    // object-oriented design. The two pruned rows differ only in previousLogic, and only their [P]
    // line changes with it.
    const struct
    {
        Settings settings;
        std::vector<std::string> first;
    } cases[] = {
        {.settings = {.showHelp = true},
         .first = {"Data-oriented logic, scalar loop: [V]", "Data-oriented logic: [R]", "Pruned logic: [P]",
                   "Scene size: [1], [2], [3]"}},
        {.settings = {.logicType = LogicType::DataOrientedScalar, .showHelp = true},
         .first = {"Data-oriented logic: [V]", "Data-oriented logic: [R]", "Pruned logic: [P]"}},
        {.settings = {.logicType = LogicType::DataOriented, .showHelp = true},
         .first = {"Data-oriented logic, scalar loop: [V]", "Object-oriented logic: [R]",
                   "Pruned logic: [P]"}},
        {.settings = {.logicType = LogicType::Pruned,
                      .showHelp = true,
                      .previousLogic = LogicType::ObjectOriented},
         .first = {"Data-oriented logic, scalar loop: [V]", "Data-oriented logic: [R]",
                   "Object-oriented logic: [P]"}},
        {.settings = {.logicType = LogicType::Pruned,
                      .showHelp = true,
                      .previousLogic = LogicType::DataOriented},
         .first = {"Data-oriented logic, scalar loop: [V]", "Data-oriented logic: [R]",
                   "Data-oriented logic: [P]"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first.front());
        const std::vector<std::string> help = HelpPart(c.settings);
        // Must come before the comparison, since begin() plus the expected size would run past the
        // end of a shorter list. A failure here ends the whole test, so later rows are not tried.
        ASSERT_GE(help.size(), c.first.size());
        // Compares as many leading lines as the row lists, three or four; the full key list is
        // checked by the tests below.
        EXPECT_EQ(
            std::vector<std::string>(help.begin(), help.begin() + static_cast<ptrdiff_t>(c.first.size())),
            c.first);
    }
}

// A default status has no voxels, so a plain culled / total would be 0 / 0, which is NaN in
// floating point. The line must still appear, with 0.00%.
TEST(OverlayTextTest, NoVoxelsShowZeroPercentNotNaN)
{
    const std::vector<std::string> lines = Build(Settings{}, OverlayStatus{});
    EXPECT_EQ(lines[4], "Voxels: 0");
    EXPECT_EQ(lines[5], "Culled: 0 (0.00%)");
    EXPECT_EQ(lines[6], "Eye: (0.00, 0.00, 0.00)");
}

TEST(OverlayTextTest, NoCullingPassShowsZero)
{
    OverlayStatus status = StartStatus();
    // The voxel count stays at 123456, so this zero comes from the culled count and not from an
    // empty scene.
    status.culledCount = 0;
    EXPECT_EQ(Build(Settings{}, status)[5], "Culled: 0 (0.00%)");
}

TEST(OverlayTextTest, HelpForFreeCameraRotatingLightAndCulling)
{
    Settings settings;
    settings.showHelp = true;
    // Only showHelp is set, so these 15 lines also pin the defaults: free camera, rotating light,
    // culling on, culled state and detail hidden.
    const std::vector<std::string> expected = {
        "Data-oriented logic, scalar loop: [V]",
        "Data-oriented logic: [R]",
        "Pruned logic: [P]",
        "Scene size: [1], [2], [3]",
        "Light camera: [G]",
        "Rotate: [A], [D]",
        "Zoom: [W], [S]",
        "Faster orbit and zoom: [Left Shift]",
        "Pause light rotation: [Space]",
        "Disable culling: [C]",
        "Show culled state: [F]",
        "Show detail: [T]",
        "Benchmark command to the log: [B]",
        "Quit: [Esc]",
        "Hide help: [H]",
    };
    EXPECT_EQ(HelpPart(settings), expected);
}

TEST(OverlayTextTest, HelpForLightCameraPausedLightNoCulling)
{
    Settings settings;
    settings.showHelp = true;
    settings.logicType = LogicType::DataOriented;
    settings.cameraMode = CameraMode::Light;
    settings.lightRotation = false;
    settings.culling = false;
    settings.showCulledState = true; // not offered while culling is off
    settings.showDetail = true;
    // Twelve lines instead of 15: one light key line replaces the three for orbit, zoom and faster
    // movement, and the [F] line is gone although showCulledState is set.
    const std::vector<std::string> expected = {
        "Data-oriented logic, scalar loop: [V]",
        "Object-oriented logic: [R]",
        "Pruned logic: [P]",
        "Scene size: [1], [2], [3]",
        "Free camera: [G]",
        "Rotate light: [J], [K]",
        "Resume light rotation: [Space]",
        "Enable culling: [C]",
        "Hide detail: [T]",
        "Benchmark command to the log: [B]",
        "Quit: [Esc]",
        "Hide help: [H]",
    };
    EXPECT_EQ(HelpPart(settings), expected);
}

TEST(OverlayTextTest, HelpOffersToHideCulledVoxelsWhileShown)
{
    Settings settings;
    settings.showHelp = true;
    settings.showCulledState = true;
    const std::vector<std::string> help = HelpPart(settings);
    ASSERT_EQ(help.size(), 15u);
    EXPECT_EQ(help[9], "Disable culling: [C]");
    EXPECT_EQ(help[10], "Hide culled voxels: [F]");
}

// Reuses one OverlayText, which the helper Build cannot do. If a second Build appended to the old
// text, the result would be longer than the first.
TEST(OverlayTextTest, BuildStartsAfreshEveryFrame)
{
    OverlayText overlay;
    overlay.Build(Settings{}, StartStatus());
    // A copy, so that the second Build cannot change the text it is compared with.
    const std::string first = overlay.GetText();
    overlay.Build(Settings{}, StartStatus());
    EXPECT_EQ(overlay.GetText(), first);
}

TEST(OverlayTextTest, LongLineIsCutAt1023Bytes)
{
    OverlayText overlay;
    const std::string word(2000, 'x');
    // The long word is an argument and the format is just "%s", so the limit applies to the
    // formatted line, not to the format string.
    overlay.AppendLine("%s", word.c_str());
    overlay.AppendLine("next");
    // The cut loses only the tail of the long line: 1023 of 2000 characters stay, and the line
    // feed and the next line follow whole.
    EXPECT_EQ(overlay.GetText(), std::string(1023, 'x') + "\nnext");
}

} // namespace
