// The real program's overlay read back from its window under a private Xvfb: the status block
// as grey-on-black text in the top-left corner with nothing beside it, and the key list added
// below it once H is pressed.
#include "E2eHarness.h"

#include <algorithm>
#include <utility>

namespace
{

using namespace E2e;

constexpr int Width = 1280;
constexpr int Height = 720;
// On the default view the scene's leftmost voxels start near x = 415, so this strip holds
// only the overlay.
constexpr int TextStrip = 400;
// The status block and the hint end near y = 155.
constexpr int TopRows = 160;
// The longest status line (the ladder step) ends near x = 350; the empty part of the 512-pixel
// canvas lies beyond.
constexpr int TextEnd = 370;

using Rows = std::pair<int, int>; // first and last row of one line of text

unsigned long Red(unsigned long pixel)
{
    return (pixel >> 16) & 0xFF;
}
unsigned long Green(unsigned long pixel)
{
    return (pixel >> 8) & 0xFF;
}
unsigned long Blue(unsigned long pixel)
{
    return pixel & 0xFF;
}

// White text blended over the black clear colour leaves equal channels.
bool IsGrey(unsigned long pixel)
{
    return pixel != 0 && Red(pixel) == Green(pixel) && Green(pixel) == Blue(pixel);
}

struct Screen
{
    std::vector<unsigned long> pixels;

    unsigned long At(int x, int y) const { return pixels[static_cast<size_t>(y) * Width + x]; }

    template <typename Test> int Count(int x0, int y0, int x1, int y1, Test test) const
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                count += test(At(x, y)) ? 1 : 0;
        return count;
    }

    // Runs of rows with grey pixels in the text strip: one run per line of text.
    std::vector<Rows> TextLines() const
    {
        std::vector<Rows> lines;
        bool inLine = false;
        for (int y = 0; y < Height; ++y)
        {
            const bool hasText = Count(0, y, TextStrip, y + 1, IsGrey) > 0;
            if (hasText && !inLine)
                lines.push_back({y, y});
            if (hasText)
                lines.back().second = y;
            inLine = hasText;
        }
        return lines;
    }

    // The first column with text in the given rows (all rows by default), -1 when none.
    int LeftmostText(Rows rows = {0, Height - 1}) const
    {
        for (int x = 0; x < TextStrip; ++x)
            if (Count(x, rows.first, x + 1, rows.second + 1, IsGrey) > 0)
                return x;
        return -1;
    }
};

std::string Describe(const std::vector<Rows>& lines)
{
    std::string text = std::to_string(lines.size()) + " lines at rows";
    for (const auto& [first, last] : lines)
        text += " " + std::to_string(first) + "-" + std::to_string(last);
    return text;
}

class OverlayE2ETest : public WindowTest
{
protected:
    // Reads the window until the strip shows the given number of text lines or time runs
    // out; the last reading is left in screen.
    std::vector<Rows> WaitForLines(XClient& client, unsigned long window, size_t count, Screen& screen)
    {
        std::vector<Rows> lines;
        WaitUntil(
            [&]
            {
                screen.pixels = client.ReadPixels(window, 0, 0, Width, Height);
                lines = screen.pixels.empty() ? std::vector<Rows>() : screen.TextLines();
                return screen.pixels.empty() || lines.size() == count;
            });
        return lines;
    }
};

TEST_F(OverlayE2ETest, StatusBlockInTheCornerAndKeyListBelowIt)
{
#ifdef VOXELBENCH_UNDER_WINE
    GTEST_SKIP() << "wine gives the window a frame of its own, and on the harness's 1280 x 720 screen the "
                    "client area shrinks to 1280 x 705: the whole 1280 x 720 frame this test reads back "
                    "does not exist there.";
#endif
    Process process(sandbox, {}, VOXELBENCH_RUN_DIR);
    const unsigned long window = WaitForMainWindow(process);
    ASSERT_NE(window, 0u);
    XClient client;
    ASSERT_TRUE(client.IsOpen());

    // Seven status lines and the one-line hint, starting at the block's offset of 5 from the corner.
    Screen status;
    const std::vector<Rows> statusLines = WaitForLines(client, window, 8, status);
    ASSERT_EQ(statusLines.size(), 8u) << Describe(statusLines);
    EXPECT_GE(statusLines.front().first, 2) << Describe(statusLines);
    EXPECT_LE(statusLines.front().first, 12) << Describe(statusLines);
    EXPECT_GE(status.LeftmostText(), 3);
    EXPECT_LE(status.LeftmostText(), 10);
    EXPECT_LT(statusLines.back().second, TopRows) << Describe(statusLines);
    // Every status line starts with its first letter: a V, A or j that begins left of the pen
    // is clipped at the canvas edge, not lost.
    const int blockLeft = status.LeftmostText();
    for (size_t line = 0; line < 7; ++line)
        EXPECT_LE(status.LeftmostText(statusLines[line]), blockLeft + 2)
            << "status line " << line + 1 << " starts late; block starts at " << blockLeft;

    const auto isBright = [](unsigned long pixel) { return IsGrey(pixel) && Red(pixel) > 200; };
    const auto isLit = [](unsigned long pixel) { return pixel != 0; };
    const auto isColoured = [](unsigned long pixel) { return pixel != 0 && !IsGrey(pixel); };
    EXPECT_GT(status.Count(0, 0, TextEnd, TopRows, isBright), 1000) << "text too faint or missing";
    EXPECT_EQ(status.Count(0, 0, Width, TopRows, isColoured), 0) << "text not white, or scene under it";
    // Covers the canvas's empty part too: a quad drawn without blending would show there.
    EXPECT_EQ(status.Count(TextEnd, 0, Width, TopRows, isLit), 0) << "pixels right of the text";

    // Default state: fifteen key lines replace the hint, and the status lines stay where they were.
    ASSERT_TRUE(SendKeys(window, "h"));
    Screen help;
    const std::vector<Rows> helpLines = WaitForLines(client, window, 22, help);
    ASSERT_EQ(helpLines.size(), 22u) << Describe(helpLines);
    EXPECT_TRUE(std::equal(statusLines.begin(), statusLines.begin() + 7, helpLines.begin()))
        << Describe(statusLines) << " before H, " << Describe(helpLines) << " after";

    client.RequestClose(window);
    EXPECT_EQ(process.Wait(), 0) << process.Output();
    EXPECT_EQ(Count(process.Output(), "[ERROR]"), 0u) << process.Output();
}

} // namespace
