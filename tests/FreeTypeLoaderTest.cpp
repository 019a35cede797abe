// FreeTypeLoader: the 26.6 to pixel conversion, the coverage copy from synthetic bitmaps,
// and the glyph cache with the real font from the run folder.
#include "graphics/FreeTypeLoader.h"

#include "TemporaryHome.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace Tmpl
{
namespace
{

// Relative to the working directory, so the tests that use the real font skip themselves when
// started from another folder.
constexpr const char* FontPath = "media/fonts/Roboto/Roboto-Black.ttf";

// A pixel is 64 units, and the result is the floor, also below zero: -1 gives -1 and -65 gives -2,
// where a division that truncates would give 0 and -1.
TEST(FreeTypeLoaderTest, ToPixelsRoundsTowardsMinusInfinity)
{
    EXPECT_EQ(FreeTypeLoader::ToPixels(1023), 15.0f);
    EXPECT_EQ(FreeTypeLoader::ToPixels(1024), 16.0f);
    EXPECT_EQ(FreeTypeLoader::ToPixels(0), 0.0f);
    EXPECT_EQ(FreeTypeLoader::ToPixels(-1), -1.0f);
    EXPECT_EQ(FreeTypeLoader::ToPixels(-64), -1.0f);
    EXPECT_EQ(FreeTypeLoader::ToPixels(-65), -2.0f);
}

// The vertical offset is summed in 1/64 pixels and rounded once. Here -202 / 64 = -3.16 gives -4;
// rounding each term first would give 19 - 11 - 15 + 4 = -3.
TEST(FreeTypeLoaderTest, CopyMetricsConvertsEachValueInWholePixels)
{
    FT_Glyph_Metrics metrics{};
    metrics.horiBearingX = -70; // -1.09 px
    metrics.horiBearingY = 11 * 64 + 10;
    // One unit short of 10 pixels: the advance is cut to 9, not rounded to the nearest.
    metrics.horiAdvance = 9 * 64 + 63;
    FT_Size_Metrics size{};
    size.height = 19 * 64;
    size.ascender = 15 * 64;
    // Negative because it lies below the baseline, so subtracting it adds four pixels to the
    // offset.
    size.descender = -4 * 64;

    Glyph glyph;
    FreeTypeLoader::CopyMetrics(glyph, metrics, size);
    EXPECT_EQ(glyph.bearingX, -2.0f);
    EXPECT_EQ(glyph.advance, 9.0f);
    // (19*64 - (11*64 + 10) - 15*64 + 4*64) >> 6 = (-3*64 - 10) >> 6
    EXPECT_EQ(glyph.offsetY, -4.0f);
}

TEST(FreeTypeLoaderTest, CopyCoverageSkipsPitchPaddingAndRepeatsEachByte)
{
    // 3 × 2 bitmap with 2 padding bytes per row.
    uint8_t buffer[] = {10, 20, 30, 0xEE, 0xEE, 40, 50, 60, 0xEE, 0xEE};
    FT_Bitmap bitmap{};
    bitmap.width = 3;
    bitmap.rows = 2;
    // Bytes from one row to the next, more than the width of 3. A copy that ignored it would read
    // 0xEE as the fourth pixel, where 40 is expected.
    bitmap.pitch = 5;
    bitmap.buffer = buffer;

    Glyph glyph;
    FreeTypeLoader::CopyCoverage(glyph, bitmap);
    ASSERT_EQ(glyph.width, 3u);
    ASSERT_EQ(glyph.height, 2u);
    ASSERT_NE(glyph.pixels, nullptr);
    const uint8_t expected[] = {10, 20, 30, 40, 50, 60};
    // One coverage byte becomes four equal ones, so the six pixels fill 24 bytes and pixel 3, the
    // first of the second row, starts at byte 12.
    for (size_t pixel = 0; pixel < 6; ++pixel)
    {
        for (size_t byte = 0; byte < 4; ++byte)
        {
            EXPECT_EQ(glyph.pixels[pixel * 4 + byte], expected[pixel])
                << "pixel " << pixel << " byte " << byte;
        }
    }
}

TEST(FreeTypeLoaderTest, CopyCoverageReadsBottomUpBitmapsTopRowFirst)
{
    // Negative pitch: the buffer holds the bottom row first.
    uint8_t buffer[] = {2, 2, 0xEE, 1, 1, 0xEE};
    FT_Bitmap bitmap{};
    bitmap.width = 2;
    bitmap.rows = 2;
    // The size is still the distance between rows, two pixels and one padding byte; the sign only
    // says that the rows are stored in reverse.
    bitmap.pitch = -3;
    bitmap.buffer = buffer;

    Glyph glyph;
    FreeTypeLoader::CopyCoverage(glyph, bitmap);
    ASSERT_NE(glyph.pixels, nullptr);
    // Bytes 0 and 4 begin the two pixels of the top row, 8 and 12 those of the bottom row. The 1s
    // are stored last but must come out first.
    EXPECT_EQ(glyph.pixels[0], 1);
    EXPECT_EQ(glyph.pixels[4], 1);
    EXPECT_EQ(glyph.pixels[8], 2);
    EXPECT_EQ(glyph.pixels[12], 2);
}

// One zero dimension is enough to make the glyph empty: the width of 4 is not kept, so a non-zero
// size never comes with null pixels here. The bitmap's buffer is null as well, so there is nothing
// to read.
TEST(FreeTypeLoaderTest, CopyCoverageOfEmptyBitmapLeavesNoPixels)
{
    FT_Bitmap bitmap{};
    bitmap.width = 4;
    bitmap.rows = 0;
    bitmap.pitch = 4;
    Glyph glyph;
    FreeTypeLoader::CopyCoverage(glyph, bitmap);
    EXPECT_EQ(glyph.width, 0u);
    EXPECT_EQ(glyph.height, 0u);
    EXPECT_EQ(glyph.pixels, nullptr);
}

// After a failed load the loader must still accept every call: preloading does nothing, look-ups
// give null, and the metrics are zero. The render count shows that no fallback was drawn either.
TEST(FreeTypeLoaderTest, WithoutFaceEverythingIsEmptyAndFinite)
{
    FreeTypeLoader loader;
    EXPECT_FALSE(loader.LoadFont("media/fonts/Roboto/NoSuchFont.ttf", 12.0f));
    loader.PreloadGlyphs(0, 255);
    EXPECT_EQ(loader.GetGlyph('A'), nullptr);
    EXPECT_EQ(loader.GetAscender(), 0.0f);
    EXPECT_EQ(loader.GetLineHeight(), 0.0f);
    EXPECT_EQ(loader.GetRenderCount(), 0u);
}

TEST(FreeTypeLoaderTest, RejectsEmptyAndNonFontFiles)
{
    // A folder of its own: other build trees may run this test at the same time.
    const std::filesystem::path folder = MakeTemporaryFolder("voxelbench-fonts");
    const std::filesystem::path empty = folder / "empty.ttf";
    const std::filesystem::path text = folder / "text.ttf";
    {
        // The unnamed stream is closed at the end of its statement, which leaves a file of zero
        // bytes; the text below is likewise flushed before LoadFont opens it.
        std::ofstream(empty, std::ios::binary);
        std::ofstream(text, std::ios::binary) << "not a font at all";
    }
    FreeTypeLoader loader;
    EXPECT_FALSE(loader.LoadFont(empty.string().c_str(), 12.0f));
    EXPECT_FALSE(loader.LoadFont(text.string().c_str(), 12.0f));
    EXPECT_EQ(loader.GetGlyph('A'), nullptr);
    // The checks above are EXPECTs, which let the test go on after a failure, so the folder is
    // still removed.
    std::filesystem::remove_all(folder);
}

// GoogleTest builds a new fixture for each test, so every test has its own loader and glyph cache,
// and no render count carries over from another test.
class RobotoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies can
        // rely on a loaded font.
        if (!std::filesystem::exists(FontPath))
        {
            GTEST_SKIP() << FontPath << " is missing in " << std::filesystem::current_path();
        }
        ASSERT_TRUE(loader.LoadFont(FontPath, 12.0f));
    }

    FreeTypeLoader loader;
};

// 12 points at 96 dpi is a 16-pixel em; Roboto's ascender (1900/2048 em) and line height
// (2400/2048 em) then come to 15 and 19 whole pixels. At 72 dpi they would be 12 and 14.
TEST_F(RobotoTest, SizeMetricsAreWholePixelsOfASixteenPixelEm)
{
    // In a 16-pixel em the exact values are 14.84 and 18.75. Plain cutting would give 14 and 18,
    // so 15 and 19 also show that the scaled metrics were rounded up.
    EXPECT_EQ(loader.GetAscender(), 15.0f);
    EXPECT_EQ(loader.GetLineHeight(), 19.0f);
}

TEST_F(RobotoTest, SpaceHasAnAdvanceAndNoPixels)
{
    const std::shared_ptr<Glyph> space = loader.GetGlyph(' ');
    ASSERT_NE(space, nullptr);
    // A space is a mapped character without ink. Without this check a loader that treated "no
    // pixels" as "no glyph" could return the fallback instead.
    EXPECT_NE(space, loader.GetFallback());
    EXPECT_GT(space->advance, 0.0f);
    EXPECT_EQ(space->width, 0u);
    EXPECT_EQ(space->height, 0u);
    EXPECT_EQ(space->pixels, nullptr);
}

TEST_F(RobotoTest, LetterHasCoverageRepeatedInAllFourBytes)
{
    const std::shared_ptr<Glyph> glyph = loader.GetGlyph('W');
    ASSERT_NE(glyph, nullptr);
    ASSERT_NE(glyph->pixels, nullptr);
    EXPECT_GT(glyph->width, 5u);
    EXPECT_GT(glyph->height, 5u);
    EXPECT_GE(glyph->advance, static_cast<float>(glyph->width));
    // The top of a capital lies above the pen line, about an ascender's height.
    EXPECT_LT(glyph->offsetY, 0.0f);
    bool covered = false;
    for (size_t pixel = 0; pixel < static_cast<size_t>(glyph->width) * glyph->height; ++pixel)
    {
        const uint8_t* p = &glyph->pixels[pixel * 4];
        ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) << "pixel " << pixel;
        // A blank glyph would pass the equal-bytes check, so at least one pixel must be fully
        // covered.
        covered = covered || p[0] == 255;
    }
    EXPECT_TRUE(covered);
}

TEST_F(RobotoTest, MissingCharacterGivesFallbackAndRendersOnce)
{
    ASSERT_NE(loader.GetFallback(), nullptr);
    // Read after GetFallback, so that drawing the fallback is not counted against the missing
    // character.
    const uint64_t before = loader.GetRenderCount();
    const std::shared_ptr<Glyph> ideograph = loader.GetGlyph(0x6F22);
    EXPECT_EQ(ideograph, loader.GetFallback());
    EXPECT_EQ(loader.GetRenderCount(), before);
    // The second look-up must also give the shared fallback without another render.
    EXPECT_EQ(loader.GetGlyph(0x6F22), ideograph);
    EXPECT_EQ(loader.GetRenderCount(), before);

    // The fallback is Roboto's own U+FFFD, not the question mark.
    const std::shared_ptr<Glyph> replacement = loader.GetGlyph(0xFFFD);
    const std::shared_ptr<Glyph> question = loader.GetGlyph('?');
    ASSERT_NE(replacement, nullptr);
    ASSERT_NE(replacement->pixels, nullptr);
    ASSERT_NE(ideograph->pixels, nullptr);
    EXPECT_FALSE(ideograph->width == question->width && ideograph->height == question->height);
    EXPECT_EQ(ideograph->width, replacement->width);
    EXPECT_EQ(ideograph->height, replacement->height);
    EXPECT_EQ(ideograph->advance, replacement->advance);
    EXPECT_EQ(ideograph->offsetY, replacement->offsetY);
    const size_t bytes = static_cast<size_t>(replacement->width) * replacement->height * 4;
    EXPECT_TRUE(
        std::equal(ideograph->pixels.get(), ideograph->pixels.get() + bytes, replacement->pixels.get()));
}

TEST_F(RobotoTest, EachCodePointIsRenderedAtMostOnce)
{
    loader.PreloadGlyphs('A', 'Z');
    const uint64_t afterPreload = loader.GetRenderCount();
    const std::shared_ptr<Glyph> a = loader.GetGlyph('A');
    loader.PreloadGlyphs('A', 'Z');
    // The same pointer, not just an equal glyph: the second preload left the cached entry in
    // place.
    EXPECT_EQ(loader.GetGlyph('A'), a);
    EXPECT_EQ(loader.GetRenderCount(), afterPreload);
    // Lower case lies outside the preloaded range, so it costs exactly one render. This also
    // proves that the counter moves, which gives the equality above its meaning.
    loader.GetGlyph('a');
    EXPECT_EQ(loader.GetRenderCount(), afterPreload + 1);
}

TEST_F(RobotoTest, UnmappedControlCharactersGetTheFallback)
{
    // Roboto maps U+0000, U+0002, tab and carriage return to glyphs, but not these.
    for (uint32_t codePoint : {1u, 27u, 31u})
    {
        EXPECT_EQ(loader.GetGlyph(codePoint), loader.GetFallback()) << "U+" << codePoint;
    }
}

// A glyph has to own its pixels, as text may hold it after the loader and its font face are gone.
// The loader must be destroyed midway, so this test makes its own and repeats the fixture's skip.
TEST(FreeTypeLoaderTest, GlyphOutlivesItsLoader)
{
    if (!std::filesystem::exists(FontPath))
    {
        GTEST_SKIP() << FontPath << " is missing";
    }
    // Declared outside the block, so that it is still held when the loader's last reference goes
    // at the closing brace.
    std::shared_ptr<Glyph> glyph;
    {
        auto loader = std::make_shared<FreeTypeLoader>();
        ASSERT_TRUE(loader->LoadFont(FontPath, 12.0f));
        glyph = loader->GetGlyph('M');
    }
    ASSERT_NE(glyph, nullptr);
    ASSERT_NE(glyph->pixels, nullptr);
    uint32_t sum = 0;
    // Reads every byte after the loader's end, so a memory checker would report pixels that were
    // freed with it; the sum also has to show some ink.
    for (size_t i = 0; i < static_cast<size_t>(glyph->width) * glyph->height * 4; ++i)
    {
        sum += glyph->pixels[i];
    }
    EXPECT_GT(sum, 0u);
}

} // namespace
} // namespace Tmpl
