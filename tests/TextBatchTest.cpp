// TextBatch on the CPU alone (no quad, no GL): the glyph blend and its clipping, the
// layout of pen and line feeds, the bounds the text covers, and the model and backdrop matrices.
#include "graphics/TextBatch.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include "graphics/FreeTypeLoader.h"

namespace Tmpl
{
namespace
{

constexpr const char* FontPath = "media/fonts/Roboto/Roboto-Black.ttf";

// A glyph of uniform coverage with no bearing and no vertical offset.
Glyph SolidGlyph(uint32_t width, uint32_t height, uint8_t coverage)
{
    Glyph glyph;
    glyph.width = width;
    glyph.height = height;
    glyph.advance = static_cast<float>(width);
    glyph.pixels = std::make_unique<uint8_t[]>(static_cast<size_t>(width) * height * 4);
    std::fill_n(glyph.pixels.get(), static_cast<size_t>(width) * height * 4, coverage);
    return glyph;
}

// A small canvas whose pixels are compared by their first byte.
struct Canvas
{
    Canvas(int32_t width, int32_t height, uint8_t fill = 0)
        : width(width), height(height), bytes(static_cast<size_t>(width) * height * 4, fill)
    {
    }
    void Blend(const Glyph& glyph, float penX, float penY)
    {
        TextBatch::BlendGlyph(glyph, penX, penY, bytes.data(), width, height);
    }
    uint8_t At(int32_t column, int32_t row) const
    {
        return bytes[(static_cast<size_t>(row) * width + column) * 4];
    }
    size_t Touched(uint8_t untouched) const
    {
        size_t count = 0;
        for (size_t i = 0; i < bytes.size(); i += 4)
        {
            count += bytes[i] != untouched ? 1 : 0;
        }
        return count;
    }

    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
};

TEST(TextBatchBlendTest, FullCoverageGives254WhateverTheCanvasHeld)
{
    for (const uint8_t before : {0, 1, 100, 254, 255})
    {
        SCOPED_TRACE(testing::Message() << "canvas held " << int(before));
        Canvas canvas(8, 8, before);
        canvas.Blend(SolidGlyph(2, 2, 255), 1.0f, 1.0f);
        EXPECT_EQ(canvas.At(1, 1), 254);
        EXPECT_EQ(canvas.At(2, 2), 254);
        EXPECT_EQ(canvas.At(0, 0), before);
        EXPECT_EQ(canvas.At(3, 3), before);
    }
}

TEST(TextBatchBlendTest, IntegerBlendOfEachByte)
{
    struct Case
    {
        uint8_t coverage;
        uint8_t before;
        uint8_t after;
    };
    const Case cases[] = {
        {128, 0, 64},    // (128 * 128) >> 8
        {0, 200, 199},   // (255 * 200) >> 8
        {64, 64, 63},    // (64 * 64 + 191 * 64) >> 8
        {200, 100, 177}, // (200 * 200 + 55 * 100) >> 8
    };
    for (const Case& c : cases)
    {
        Canvas canvas(4, 4, c.before);
        canvas.Blend(SolidGlyph(1, 1, c.coverage), 1.0f, 1.0f);
        for (size_t byte = 0; byte < 4; ++byte)
        {
            EXPECT_EQ(canvas.bytes[(1 * 4 + 1) * 4 + byte], c.after)
                << "coverage " << int(c.coverage) << " over " << int(c.before) << " byte " << byte;
        }
    }
}

TEST(TextBatchBlendTest, OverlappingGlyphBlendsOverTheFirst)
{
    Canvas canvas(8, 4);
    canvas.Blend(SolidGlyph(3, 1, 128), 0.0f, 0.0f);
    canvas.Blend(SolidGlyph(3, 1, 128), 2.0f, 0.0f);
    EXPECT_EQ(canvas.At(1, 0), 64);
    EXPECT_EQ(canvas.At(2, 0), (128 * 128 + 127 * 64) >> 8);
    EXPECT_EQ(canvas.At(3, 0), 64);
}

// A 3 x 3 glyph whose pixels all differ, so a canvas pixel tells which source pixel landed on it.
Glyph NumberedGlyph()
{
    Glyph glyph = SolidGlyph(3, 3, 0);
    for (size_t pixel = 0; pixel < 9; ++pixel)
    {
        std::fill_n(glyph.pixels.get() + pixel * 4, 4, static_cast<uint8_t>(100 + 15 * pixel));
    }
    return glyph;
}

// Source pixel (c, r) belongs at canvas pixel (trunc(left) + c, trunc(top) + r); whatever of
// the glyph lies beyond an edge is cut off, the rest is drawn.
TEST(TextBatchBlendTest, GlyphPartlyLeftOfOrAboveTheCanvasIsClipped)
{
    struct Case
    {
        float penX;
        float penY;
        size_t touched;
    };
    const Case cases[] = {
        {-1.0f, 0.0f, 6},    // first column cut off
        {-0.5f, 0.0f, 9},    // left truncates to 0: drawn from column 0
        {-1.5f, 0.0f, 6},    // left truncates to -1
        {-2.0f, 0.0f, 3},    // only the last column remains
        {-2.5f, 0.0f, 3},    // right edge at 0.5
        {-3.0f, 0.0f, 0},    // wholly left of the canvas
        {0.0f, -1.0f, 6},    // first row cut off
        {0.0f, -0.5f, 9},    // top truncates to 0
        {0.0f, -2.0f, 3},    // only the last row remains
        {0.0f, -3.0f, 0},    // wholly above the canvas
        {-1.0f, -1.0f, 4},   // top-left corner
        {-2.0f, -2.0f, 1},   // only the bottom-right pixel remains
        {-0.75f, -0.75f, 9}, // both truncate to 0
        {6.0f, -1.0f, 4},    // top-right corner
        {-1.0f, 6.0f, 4},    // bottom-left corner
        {8.5f, 0.0f, 0},     // beyond the right edge
        {0.0f, 8.5f, 0},     // below the bottom edge
    };
    const Glyph glyph = NumberedGlyph();
    for (const Case& c : cases)
    {
        Canvas canvas(8, 8);
        canvas.Blend(glyph, c.penX, c.penY);
        EXPECT_EQ(canvas.Touched(0), c.touched) << "pen at " << c.penX << ", " << c.penY;
        const int32_t left = static_cast<int32_t>(c.penX);
        const int32_t top = static_cast<int32_t>(c.penY);
        for (int32_t row = 0; row < 3; ++row)
        {
            for (int32_t column = 0; column < 3; ++column)
            {
                const int32_t x = left + column;
                const int32_t y = top + row;
                if (x < 0 || y < 0 || x >= 8 || y >= 8)
                {
                    continue;
                }
                const uint32_t a = glyph.pixels[(static_cast<size_t>(row) * 3 + column) * 4];
                EXPECT_EQ(canvas.At(x, y), (a * a) >> 8)
                    << "pen at " << c.penX << ", " << c.penY << ": source " << column << ", " << row;
            }
        }
    }
}

TEST(TextBatchBlendTest, NegativeBearingAtLineStartClipsTheGlyph)
{
    Glyph glyph = SolidGlyph(3, 3, 255);
    glyph.bearingX = -1.0f;
    Canvas canvas(8, 8);
    canvas.Blend(glyph, 0.0f, 0.0f);
    EXPECT_EQ(canvas.Touched(0), 6u);
    EXPECT_EQ(canvas.At(0, 0), 254);
    EXPECT_EQ(canvas.At(1, 2), 254);
    EXPECT_EQ(canvas.At(2, 0), 0);
}

TEST(TextBatchBlendTest, ClippedAtTheRightEdgeWithoutSpillingIntoTheNextRow)
{
    Canvas canvas(8, 8);
    canvas.Blend(SolidGlyph(4, 2, 255), 6.0f, 1.0f);
    EXPECT_EQ(canvas.At(6, 1), 254);
    EXPECT_EQ(canvas.At(7, 1), 254);
    EXPECT_EQ(canvas.At(7, 2), 254);
    // Columns 0 and 1 of the following rows would hold the spill.
    EXPECT_EQ(canvas.At(0, 2), 0);
    EXPECT_EQ(canvas.At(1, 2), 0);
    EXPECT_EQ(canvas.At(0, 3), 0);
    EXPECT_EQ(canvas.Touched(0), 4u);
}

TEST(TextBatchBlendTest, ClippedAtTheBottomEdge)
{
    Canvas canvas(8, 8);
    canvas.Blend(SolidGlyph(2, 4, 255), 1.0f, 6.0f);
    EXPECT_EQ(canvas.At(1, 6), 254);
    EXPECT_EQ(canvas.At(2, 7), 254);
    EXPECT_EQ(canvas.Touched(0), 4u);
}

// Rows are judged by the columns actually copied, so the canvas's last pixel can be drawn,
// by a glyph that ends there and by one clipped at the right edge.
TEST(TextBatchBlendTest, RowEndingAtTheCanvasEndIsDrawn)
{
    struct Case
    {
        uint32_t width;
        uint32_t height;
        float penX;
        float penY;
        size_t touched;
        uint8_t corner;
    };
    const Case cases[] = {
        {2, 1, 5.0f, 7.0f, 2, 0},   // ends one pixel before the corner
        {2, 1, 6.0f, 7.0f, 2, 254}, // ends exactly at the corner
        {4, 2, 6.0f, 6.0f, 4, 254}, // clipped at the right in the last two rows
        {3, 3, 6.0f, 6.0f, 4, 254}, // clipped at the right and the bottom
    };
    for (const Case& c : cases)
    {
        Canvas canvas(8, 8);
        canvas.Blend(SolidGlyph(c.width, c.height, 255), c.penX, c.penY);
        EXPECT_EQ(canvas.Touched(0), c.touched)
            << c.width << " x " << c.height << " at " << c.penX << ", " << c.penY;
        EXPECT_EQ(canvas.At(7, 7), c.corner)
            << c.width << " x " << c.height << " at " << c.penX << ", " << c.penY;
    }
}

TEST(TextBatchBlendTest, GlyphWithBearingAndOffsetLandsRelativeToThePen)
{
    Glyph glyph = SolidGlyph(1, 1, 255);
    glyph.bearingX = 2.0f;
    glyph.offsetY = -3.0f;
    Canvas canvas(8, 8);
    canvas.Blend(glyph, 1.0f, 5.0f);
    EXPECT_EQ(canvas.At(3, 2), 254);
    EXPECT_EQ(canvas.Touched(0), 1u);
}

TEST(TextBatchModelTest, MapsTheUnitSquareBelowTheAscender)
{
    const Mat4 model = TextBatch::ModelMatrix(512, 512, 15.0f);
    const Vec4 topLeft = model * Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    const Vec4 bottomRight = model * Vec4{1.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_FLOAT_EQ(topLeft.x, 0.0f);
    EXPECT_FLOAT_EQ(topLeft.y, -15.0f);
    EXPECT_FLOAT_EQ(bottomRight.x, 512.0f);
    EXPECT_FLOAT_EQ(bottomRight.y, 497.0f);
    EXPECT_FLOAT_EQ(bottomRight.z, 0.0f);
    EXPECT_FLOAT_EQ(bottomRight.w, 1.0f);
}

TEST(TextBatchModelTest, BackdropCoversTheBoundsAndTheMarginWhereTheCanvasLands)
{
    const TextBounds bounds{.left = 1.0f, .top = 3.0f, .right = 201.0f, .bottom = 120.0f};
    const Mat4 backdrop = TextBatch::BackdropMatrix(bounds, 15.0f);
    const Vec4 topLeft = backdrop * Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    const Vec4 bottomRight = backdrop * Vec4{1.0f, 1.0f, 0.0f, 1.0f};
    const float m = TextBatch::BackdropMargin;
    // The canvas's row 0 lands one ascender above the pen, as the model matrix puts it.
    EXPECT_FLOAT_EQ(topLeft.x, 1.0f - m);
    EXPECT_FLOAT_EQ(topLeft.y, 3.0f - 15.0f - m);
    EXPECT_FLOAT_EQ(bottomRight.x, 201.0f + m);
    EXPECT_FLOAT_EQ(bottomRight.y, 120.0f - 15.0f + m);
    EXPECT_FLOAT_EQ(bottomRight.w, 1.0f);
}

TEST(TextBatchLayoutTest, WithoutFontNothingIsDrawnAndTheMatrixIsFinite)
{
    auto loader = std::make_shared<FreeTypeLoader>();
    TextBatch batch(loader, 64, 64, nullptr);
    batch.SetText("A\nB");
    const std::vector<uint8_t>& canvas = batch.GetCanvas();
    EXPECT_TRUE(std::all_of(canvas.begin(), canvas.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(batch.GetPenX(), 0.0f);
    EXPECT_EQ(batch.GetPenY(), 0.0f);
    EXPECT_EQ(batch.GetModel()[0].x, 64.0f);
    EXPECT_EQ(batch.GetModel()[3].y, 0.0f);
}

class TextBatchFontTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(FontPath))
        {
            GTEST_SKIP() << FontPath << " is missing in " << std::filesystem::current_path();
        }
        ASSERT_TRUE(loader->LoadFont(FontPath, 12.0f));
        loader->PreloadGlyphs(0, 255);
        lineHeight = static_cast<int32_t>(loader->GetLineHeight());
    }

    std::vector<uint8_t> Layout(const char* text)
    {
        batch.SetText(text);
        return batch.GetCanvas();
    }

    std::shared_ptr<FreeTypeLoader> loader = std::make_shared<FreeTypeLoader>();
    TextBatch batch{loader, 512, 512, nullptr};
    int32_t lineHeight = 0;
};

TEST_F(TextBatchFontTest, SameTextTwiceGivesTheSameCanvas)
{
    const std::vector<uint8_t> first = Layout("Update: 3 ms\nCulled: 10 (1.00%)");
    Layout("Something else entirely");
    const std::vector<uint8_t> second = Layout("Update: 3 ms\nCulled: 10 (1.00%)");
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }));
}

TEST_F(TextBatchFontTest, EmptyTextKeepsCanvasPenAndMatrix)
{
    const std::vector<uint8_t> before = Layout("Voxels: 42");
    const float penX = batch.GetPenX();
    const float penY = batch.GetPenY();
    const float translation = batch.GetModel()[3].y;
    batch.SetText("");
    batch.SetText(nullptr);
    EXPECT_TRUE(batch.GetCanvas() == before);
    EXPECT_EQ(batch.GetPenX(), penX);
    EXPECT_EQ(batch.GetPenY(), penY);
    EXPECT_EQ(batch.GetModel()[3].y, translation);
}

// The bounds are tight: every drawn pixel lies inside, and each edge touches one.
TEST_F(TextBatchFontTest, BoundsHoldExactlyTheDrawnPixels)
{
    const char* const texts[] = {"Voxels: 42", "Update: 0.412 ms\nA much longer second line: [Space]\nj",
                                 "   .", "jAVy"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const std::vector<uint8_t> canvas = Layout(text);
        const TextBounds bounds = batch.GetBounds();
        ASSERT_FALSE(bounds.IsEmpty());
        int32_t left = 512, top = 512, right = 0, bottom = 0;
        for (int32_t row = 0; row < 512; ++row)
            for (int32_t column = 0; column < 512; ++column)
                if (canvas[(static_cast<size_t>(row) * 512 + column) * 4] != 0)
                {
                    left = std::min(left, column);
                    top = std::min(top, row);
                    right = std::max(right, column + 1);
                    bottom = std::max(bottom, row + 1);
                }
        // Glyph boxes may carry a blank edge of a pixel; nothing drawn lies outside them.
        EXPECT_LE(bounds.left, left);
        EXPECT_LE(bounds.top, top);
        EXPECT_GE(bounds.right, right);
        EXPECT_GE(bounds.bottom, bottom);
        EXPECT_GE(bounds.left, left - 2);
        EXPECT_GE(bounds.top, top - 2);
        EXPECT_LE(bounds.right, right + 2);
        EXPECT_LE(bounds.bottom, bottom + 2);
    }
}

TEST_F(TextBatchFontTest, BoundsGrowWithLinesAndFollowEachNewText)
{
    Layout("Ab");
    const TextBounds one = batch.GetBounds();
    Layout("Ab\nAb");
    const TextBounds two = batch.GetBounds();
    EXPECT_EQ(two.left, one.left);
    EXPECT_EQ(two.right, one.right);
    EXPECT_EQ(two.bottom, one.bottom + static_cast<float>(lineHeight));
    Layout("Ab");
    EXPECT_EQ(batch.GetBounds().bottom, one.bottom) << "bounds kept from the longer text";
    // Spaces and line feeds draw nothing and so need no backdrop.
    Layout(" \n ");
    EXPECT_TRUE(batch.GetBounds().IsEmpty());
}

TEST_F(TextBatchFontTest, LineFeedsMoveThePenToColumnZeroOneLineDownEach)
{
    ASSERT_GT(lineHeight, 0);
    const std::vector<uint8_t> alone = Layout("B");
    for (const int32_t feeds : {1, 2})
    {
        SCOPED_TRACE(testing::Message() << feeds << " feeds");
        const std::string text = std::string("A", 1) + std::string(feeds, '\n') + "B";
        batch.SetText(text.c_str());
        EXPECT_EQ(batch.GetPenY(), static_cast<float>((feeds + 1) * lineHeight));
        EXPECT_EQ(batch.GetPenX(), loader->GetGlyph('B')->advance);
        // B is drawn as when alone, only feeds line heights lower.
        const std::vector<uint8_t> lower = Layout((std::string(feeds, '\n') + "B").c_str());
        const size_t shift = static_cast<size_t>(feeds * lineHeight) * 512 * 4;
        EXPECT_TRUE(std::equal(alone.begin(), alone.end() - shift, lower.begin() + shift));
        EXPECT_TRUE(std::all_of(lower.begin(), lower.begin() + shift, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(TextBatchFontTest, TabAndCarriageReturnAreDrawnAsTheirGlyphs)
{
    for (const char* text : {"\t", "\r"})
    {
        SCOPED_TRACE(int(text[0]));
        batch.SetText(text);
        EXPECT_EQ(batch.GetPenX(), loader->GetGlyph(static_cast<uint8_t>(text[0]))->advance);
        EXPECT_EQ(batch.GetPenY(), static_cast<float>(lineHeight));
    }
}

TEST_F(TextBatchFontTest, TextWiderThanTheCanvasIsCutAtTheRightEdge)
{
    const std::vector<uint8_t> canvas = Layout(std::string(100, 'M').c_str());
    EXPECT_GT(batch.GetPenX(), 512.0f);
    bool nearRightEdge = false;
    for (int32_t row = 0; row < 512 && !nearRightEdge; ++row)
    {
        for (int32_t column = 500; column < 512; ++column)
        {
            nearRightEdge = nearRightEdge || canvas[(static_cast<size_t>(row) * 512 + column) * 4] != 0;
        }
    }
    EXPECT_TRUE(nearRightEdge);
    // Nothing spilled into the start of the following rows beyond the first line.
    for (int32_t row = 2 * lineHeight; row < 512; ++row)
    {
        ASSERT_EQ(canvas[static_cast<size_t>(row) * 512 * 4], 0) << "row " << row;
    }
}

// Roboto Black's V, A, j, y and others start one pixel left of the pen at 12 pt; at a
// line start the rest of the letter still reaches column 0.
TEST_F(TextBatchFontTest, LetterWithNegativeBearingAtLineStartIsDrawn)
{
    struct Case
    {
        const char* text;
        char32_t lineStart; // the letter that opens a line
    };
    const Case cases[] = {
        {"V", U'V'},
        {"A", U'A'},
        {"j", U'j'},
        {"y", U'y'},
        {"/", U'/'},
        {"}", U'}'},
        {"Voxels: 1540", U'V'},
        {"1\n\xC3\x80", U'\u00C0'},
    };
    for (const Case& c : cases)
    {
        const float bearing = loader->GetGlyph(c.lineStart)->bearingX;
        EXPECT_LT(bearing, 0.0f) << c.text << ": the font no longer starts it left of the pen";
        const std::vector<uint8_t> canvas = Layout(c.text);
        bool inkInColumnZero = false;
        for (int32_t row = 0; row < 512; ++row)
        {
            inkInColumnZero = inkInColumnZero || canvas[static_cast<size_t>(row) * 512 * 4] != 0;
        }
        EXPECT_TRUE(inkInColumnZero) << c.text;
    }
}

TEST_F(TextBatchFontTest, InvalidUtf8IsDrawnAsTheReplacementGlyph)
{
    const std::vector<uint8_t> replaced = Layout("A\xFF"
                                                 "B");
    const std::vector<uint8_t> spelled = Layout("A\xEF\xBF\xBD"
                                                "B");
    EXPECT_TRUE(replaced == spelled);
}

} // namespace
} // namespace Tmpl
