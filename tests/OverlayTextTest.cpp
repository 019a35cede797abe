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
    EXPECT_NE(overlay.GetText().back(), '\n') << "no line feed after the last line";
    return Lines(overlay.GetText());
}

std::vector<std::string> HelpPart(const Settings& settings)
{
    const std::vector<std::string> lines = Build(settings, OverlayStatus{});
    return {lines.begin() + 6, lines.end()};
}

OverlayStatus StartStatus()
{
    OverlayStatus status;
    status.updateTime = 2999; // under 3 ms
    status.renderTime = 999;  // under 1 ms
    status.voxelCount = 123456;
    status.culledCount = 23456;
    const float a = 45.0f * 0.017453292f;
    status.eye = {std::cos(a) * 5000.0f, 0.0f, std::sin(a) * 5000.0f};
    return status;
}

TEST(OverlayTextTest, StatusBlockAndHintAtStartUp)
{
    const std::vector<std::string> expected = {
        "Object-oriented logic",
        "Update: 2 ms",
        "Render: 0 ms",
        "Voxels: 123456",
        "Culled: 23456 (19.00%)",
        "Eye: (3535.53, 0.00, 3535.53)",
        "Help: [H]",
    };
    EXPECT_EQ(Build(Settings{}, StartStatus()), expected);
}

TEST(OverlayTextTest, FirstLineNamesTheSelectedLogic)
{
    Settings settings;
    settings.logicType = LogicType::DataOriented;
    EXPECT_EQ(Build(settings, StartStatus())[0], "Data-oriented logic");
    settings.logicType = LogicType::Pruned;
    EXPECT_EQ(Build(settings, StartStatus())[0], "Pruned logic");
}

// The help names what R and P would select; the P line shows only while pruned runs, so
// the list of the two other designs stays as it was.
TEST(OverlayTextTest, HelpWhilePrunedRunsNamesWhereRAndPLead)
{
    const struct
    {
        Settings settings;
        std::vector<std::string> first;
    } cases[] = {
        {.settings = {.logicType = LogicType::Pruned,
                      .showHelp = true,
                      .logicBeforePruned = LogicType::ObjectOriented},
         .first = {"Data-oriented logic: [R]", "Object-oriented logic: [P]", "Scene size: [1], [2], [3]"}},
        {.settings = {.logicType = LogicType::Pruned,
                      .showHelp = true,
                      .logicBeforePruned = LogicType::DataOriented},
         .first = {"Data-oriented logic: [R]", "Data-oriented logic: [P]", "Scene size: [1], [2], [3]"}},
        {.settings = {.logicType = LogicType::DataOriented, .showHelp = true},
         .first = {"Object-oriented logic: [R]", "Scene size: [1], [2], [3]"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first.front());
        const std::vector<std::string> help = HelpPart(c.settings);
        ASSERT_GE(help.size(), c.first.size());
        EXPECT_EQ(
            std::vector<std::string>(help.begin(), help.begin() + static_cast<ptrdiff_t>(c.first.size())),
            c.first);
    }
}

TEST(OverlayTextTest, NoVoxelsShowZeroPercentNotNaN)
{
    const std::vector<std::string> lines = Build(Settings{}, OverlayStatus{});
    EXPECT_EQ(lines[3], "Voxels: 0");
    EXPECT_EQ(lines[4], "Culled: 0 (0.00%)");
    EXPECT_EQ(lines[5], "Eye: (0.00, 0.00, 0.00)");
}

TEST(OverlayTextTest, NoCullingPassShowsZero)
{
    OverlayStatus status = StartStatus();
    status.culledCount = 0;
    EXPECT_EQ(Build(Settings{}, status)[4], "Culled: 0 (0.00%)");
}

TEST(OverlayTextTest, HelpForFreeCameraRotatingLightAndCulling)
{
    Settings settings;
    settings.showHelp = true;
    const std::vector<std::string> expected = {
        "Data-oriented logic: [R]",
        "Scene size: [1], [2], [3]",
        "Light camera: [G]",
        "Rotate: [A], [D]",
        "Zoom: [W], [S]",
        "Increased zoom speed: [Left Shift]",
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
    const std::vector<std::string> expected = {
        "Object-oriented logic: [R]",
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
    ASSERT_EQ(help.size(), 13u);
    EXPECT_EQ(help[7], "Disable culling: [C]");
    EXPECT_EQ(help[8], "Hide culled voxels: [F]");
}

TEST(OverlayTextTest, BuildStartsAfreshEveryFrame)
{
    OverlayText overlay;
    overlay.Build(Settings{}, StartStatus());
    const std::string first = overlay.GetText();
    overlay.Build(Settings{}, StartStatus());
    EXPECT_EQ(overlay.GetText(), first);
}

TEST(OverlayTextTest, LongLineIsCutAt1023Bytes)
{
    OverlayText overlay;
    const std::string word(2000, 'x');
    overlay.AppendLine("%s", word.c_str());
    overlay.AppendLine("next");
    EXPECT_EQ(overlay.GetText(), std::string(1023, 'x') + "\nnext");
}

} // namespace
