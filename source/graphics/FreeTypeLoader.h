// Turns one TrueType font into rendered glyphs for the text overlay: owns the FreeType
// library, the font bytes the face reads from, the face, and the cache that renders each
// code point at most once. Metrics are whole pixels; bitmaps are 4-byte coverage pixels.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace Tmpl
{

// One rendered glyph. A new record has all numbers zero and no pixels.
struct Glyph
{
    float bearingX = 0.0f;
    // Where the bitmap's top row lies relative to the pen line.
    float offsetY = 0.0f;
    float advance = 0.0f;
    // Outline min x, line height - min y, max x, line height - max y.
    float bounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t width = 0;
    uint32_t height = 0;
    // width × height × 4 bytes, rows packed top to bottom; empty when the bitmap has no pixels.
    std::unique_ptr<uint8_t[]> pixels;
};

class FreeTypeLoader
{
public:
    FreeTypeLoader();
    ~FreeTypeLoader();
    FreeTypeLoader(const FreeTypeLoader&) = delete;
    FreeTypeLoader& operator=(const FreeTypeLoader&) = delete;

    // True when the face is open and sized (size in points, at 96 dpi).
    bool LoadFont(const char* path, float size);
    // Renders first..last (both included) into the cache; nothing without a face.
    void PreloadGlyphs(uint32_t first, uint32_t last);
    // The cached glyph, rendered on first request; the fallback for characters the font
    // lacks; empty when no face is open.
    std::shared_ptr<Glyph> GetGlyph(uint32_t codePoint);
    bool RenderGlyph(const std::shared_ptr<Glyph>& glyph, uint32_t glyphIndex);

    // Whole pixels; 0 when no face is open.
    float GetAscender() const;
    float GetLineHeight() const;

    // The glyph shared by all characters the font cannot render; empty before LoadFont.
    const std::shared_ptr<Glyph>& GetFallback() const { return fallback; }
    // How many glyphs FreeType has rendered so far.
    uint64_t GetRenderCount() const { return renderCount; }

    // 26.6 fixed point to whole pixels, rounding towards minus infinity.
    static float ToPixels(FT_Pos value) { return static_cast<float>(value >> 6); }
    // Metrics of a loaded glyph slot at the given size.
    static void CopyMetrics(Glyph& glyph, const FT_Glyph_Metrics& metrics, const FT_Size_Metrics& size);
    // Coverage rows stepped by the bitmap's pitch into packed 4-byte pixels; leaves the
    // glyph without pixels when the bitmap has none.
    static void CopyCoverage(Glyph& glyph, const FT_Bitmap& bitmap);

private:
    bool ReadFile(const char* path, std::vector<uint8_t>& bytes) const;
    void CloseFace();
    void MakeFallback();

    FT_Library library = nullptr;
    std::vector<uint8_t> fontBytes;
    FT_Face face = nullptr;
    std::map<uint32_t, std::shared_ptr<Glyph>> glyphs;
    std::shared_ptr<Glyph> fallback;
    uint64_t renderCount = 0;
};

} // namespace Tmpl
