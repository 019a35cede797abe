// Font loading and the glyph cache: reads the font whole, opens one face at one size and
// renders each code point once, sharing one fallback glyph for what the font lacks.
#include "graphics/FreeTypeLoader.h"

#include <cstring>
#include <string>

#include "base/Utils.h"

#include FT_BBOX_H

namespace Tmpl
{

namespace
{
constexpr uint32_t DotsPerInch = 96;
constexpr uint32_t ReplacementCodePoint = 0xFFFD;
constexpr uint32_t QuestionMark = 63;
// Roboto Black is 300 KB; a font past this is no font the overlay should hold in memory.
constexpr size_t MaxFontBytes = size_t{64} << 20;
} // namespace

FreeTypeLoader::FreeTypeLoader()
{
    // Without a library every face fails to open, which LoadFont reports.
    FT_Init_FreeType(&library);
}

FreeTypeLoader::~FreeTypeLoader()
{
    // Shutting the library down also releases the face; the bytes go after it.
    if (library != nullptr)
    {
        FT_Done_FreeType(library);
    }
}

bool FreeTypeLoader::ReadFile(const char* path, std::vector<uint8_t>& bytes) const
{
    std::string contents;
    if (!ReadRegularFile(path, MaxFontBytes, contents) || contents.empty())
    {
        return false;
    }
    bytes.assign(contents.begin(), contents.end());
    return true;
}

void FreeTypeLoader::CloseFace()
{
    if (face != nullptr)
    {
        FT_Done_Face(face);
        face = nullptr;
    }
    glyphs.clear();
    fallback.reset();
}

bool FreeTypeLoader::LoadFont(const char* path, float size)
{
    std::vector<uint8_t> bytes;
    if (path == nullptr || !ReadFile(path, bytes))
    {
        return false;
    }
    // The face reads from fontBytes, so a previous face must go before its bytes do.
    CloseFace();
    fontBytes = std::move(bytes);
    if (FT_New_Memory_Face(library, fontBytes.data(), static_cast<FT_Long>(fontBytes.size()), 0, &face) != 0)
    {
        face = nullptr;
        return false;
    }
    const FT_F26Dot6 height = static_cast<FT_F26Dot6>(size * 64.0f);
    if (FT_Set_Char_Size(face, 0, height, 0, DotsPerInch) != 0)
    {
        return false;
    }
    MakeFallback();
    return true;
}

void FreeTypeLoader::MakeFallback()
{
    fallback = std::make_shared<Glyph>();
    // A font without U+FFFD gives index 0, its missing-glyph symbol.
    if (!RenderGlyph(fallback, FT_Get_Char_Index(face, ReplacementCodePoint)))
    {
        RenderGlyph(fallback, FT_Get_Char_Index(face, QuestionMark));
    }
}

void FreeTypeLoader::PreloadGlyphs(uint32_t first, uint32_t last)
{
    if (face == nullptr)
    {
        return;
    }
    for (uint64_t codePoint = first; codePoint <= last; ++codePoint)
    {
        GetGlyph(static_cast<uint32_t>(codePoint));
    }
}

std::shared_ptr<Glyph> FreeTypeLoader::GetGlyph(uint32_t codePoint)
{
    if (face == nullptr)
    {
        return nullptr;
    }
    const auto cached = glyphs.find(codePoint);
    if (cached != glyphs.end())
    {
        return cached->second;
    }
    std::shared_ptr<Glyph> glyph = fallback;
    const FT_UInt index = FT_Get_Char_Index(face, codePoint);
    if (index != 0)
    {
        auto rendered = std::make_shared<Glyph>();
        if (RenderGlyph(rendered, index))
        {
            glyph = std::move(rendered);
        }
    }
    // A character the font lacks is cached as the fallback and never looked up again.
    glyphs.emplace(codePoint, glyph);
    return glyph;
}

bool FreeTypeLoader::RenderGlyph(const std::shared_ptr<Glyph>& glyph, uint32_t glyphIndex)
{
    if (face == nullptr || glyph == nullptr)
    {
        return false;
    }
    if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    {
        return false;
    }
    ++renderCount;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Size_Metrics& size = face->size->metrics;
    CopyMetrics(*glyph, slot->metrics, size);
    FT_BBox box;
    if (FT_Outline_Get_BBox(&slot->outline, &box) == 0)
    {
        glyph->bounds[0] = ToPixels(box.xMin);
        glyph->bounds[1] = ToPixels(size.height - box.yMin);
        glyph->bounds[2] = ToPixels(box.xMax);
        glyph->bounds[3] = ToPixels(size.height - box.yMax);
    }
    CopyCoverage(*glyph, slot->bitmap);
    return true;
}

void FreeTypeLoader::CopyMetrics(Glyph& glyph, const FT_Glyph_Metrics& metrics, const FT_Size_Metrics& size)
{
    glyph.bearingX = ToPixels(metrics.horiBearingX);
    glyph.offsetY = ToPixels(size.height - metrics.horiBearingY - size.ascender - size.descender);
    glyph.advance = ToPixels(metrics.horiAdvance);
}

void FreeTypeLoader::CopyCoverage(Glyph& glyph, const FT_Bitmap& bitmap)
{
    const uint32_t width = bitmap.width;
    const uint32_t rows = bitmap.rows;
    if (static_cast<uint64_t>(width) * rows == 0 || bitmap.buffer == nullptr)
    {
        return;
    }
    glyph.width = width;
    glyph.height = rows;
    glyph.pixels = std::make_unique<uint8_t[]>(static_cast<size_t>(width) * rows * 4);
    // A negative pitch means the rows are stored bottom-up; the top row is then the last.
    const ptrdiff_t pitch = bitmap.pitch;
    const uint8_t* sourceRow = bitmap.buffer + (pitch < 0 ? -pitch * static_cast<ptrdiff_t>(rows - 1) : 0);
    uint8_t* target = glyph.pixels.get();
    for (uint32_t row = 0; row < rows; ++row, sourceRow += pitch)
    {
        for (uint32_t column = 0; column < width; ++column, target += 4)
        {
            std::memset(target, sourceRow[column], 4);
        }
    }
}

float FreeTypeLoader::GetAscender() const
{
    return face != nullptr && face->size != nullptr ? ToPixels(face->size->metrics.ascender) : 0.0f;
}

float FreeTypeLoader::GetLineHeight() const
{
    return face != nullptr && face->size != nullptr ? ToPixels(face->size->metrics.height) : 0.0f;
}

} // namespace Tmpl
