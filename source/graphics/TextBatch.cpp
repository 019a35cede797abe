// Text layout into the canvas (pen, line feeds, glyph blending with clipping, the bounds
// the glyphs cover) and the hand-over of the finished canvas to the quad, drawn over a
// one-pixel dark texture stretched to the bounds.
#include "graphics/TextBatch.h"

#include <algorithm>
#include <cstring>

#include "base/Utf8.h"
#include "graphics/FreeTypeLoader.h"
#include "graphics/Quad.h"

namespace Tmpl
{

namespace
{
constexpr char32_t LineFeed = 10;

// a·S + (255 − a)·D, divided by 256 with a shift; a is the source pixel's first byte.
inline void BlendPixel(const uint8_t* source, uint8_t* target)
{
    const uint32_t alpha = source[0];
    const uint32_t inverse = 255 - alpha;
    for (int byte = 0; byte < 4; ++byte)
    {
        target[byte] = static_cast<uint8_t>((alpha * source[byte] + inverse * target[byte]) >> 8);
    }
}
} // namespace

TextBatch::TextBatch(std::shared_ptr<FreeTypeLoader> loader, int32_t width, int32_t height)
    : TextBatch(std::move(loader), width, height, std::make_shared<Quad>(),
                std::make_shared<Quad>(QuadColor::TextureColor))
{
}

TextBatch::TextBatch(std::shared_ptr<FreeTypeLoader> loader, int32_t width, int32_t height,
                     std::shared_ptr<Quad> quad, std::shared_ptr<Quad> backdrop)
    : width(std::max(width, 0)), height(std::max(height, 0)),
      canvas(static_cast<size_t>(this->width) * static_cast<size_t>(this->height) * 4, 0),
      loader(std::move(loader)), quad(std::move(quad)), backdrop(std::move(backdrop)), model(Mat4::Identity())
{
    if (this->backdrop != nullptr)
    {
        // Black, BGRA: the colour is the same everywhere, so one pixel stretched will do.
        const uint8_t pixel[4] = {0, 0, 0, BackdropAlpha};
        this->backdrop->Upload(pixel, 1, 1);
    }
}

TextBatch::~TextBatch() = default;

void TextBatch::SetText(const char* text)
{
    if (text == nullptr)
    {
        return;
    }
    const size_t length = std::strlen(text);
    int32_t errors = TextOk;
    const size_t bytes = DecodeUtf8ToUtf32(text, length, nullptr, 0, &errors);
    if (bytes == 0 || errors != TextOk)
    {
        return;
    }
    codePoints.resize(bytes / 4);
    DecodeUtf8ToUtf32(text, length, codePoints.data(), codePoints.size() * 4, &errors);

    std::fill(canvas.begin(), canvas.end(), 0);
    bounds = TextBounds{};
    penX = 0.0f;
    penY = loader != nullptr ? loader->GetLineHeight() : 0.0f;
    for (const char32_t codePoint : codePoints)
    {
        AddCharacter(codePoint);
    }
    if (quad != nullptr)
    {
        quad->Upload(canvas.data(), width, height);
    }
    model = ModelMatrix(width, height, loader != nullptr ? loader->GetAscender() : 0.0f);
}

void TextBatch::AddCharacter(char32_t codePoint)
{
    if (codePoint == LineFeed)
    {
        penX = 0.0f;
        penY += loader != nullptr ? loader->GetLineHeight() : 0.0f;
        return;
    }
    const std::shared_ptr<Glyph> glyph = loader != nullptr ? loader->GetGlyph(codePoint) : nullptr;
    if (glyph == nullptr)
    {
        return;
    }
    if (glyph->pixels != nullptr)
    {
        BlendGlyph(*glyph, penX, penY, canvas.data(), width, height);
        AddToBounds(*glyph);
    }
    penX += glyph->advance;
}

void TextBatch::AddToBounds(const Glyph& glyph)
{
    // Only what lands on the canvas is drawn, so only that needs a backdrop.
    const float left = std::clamp(penX + glyph.bearingX, 0.0f, static_cast<float>(width));
    const float top = std::clamp(penY + glyph.offsetY, 0.0f, static_cast<float>(height));
    const float right =
        std::clamp(penX + glyph.bearingX + static_cast<float>(glyph.width), 0.0f, static_cast<float>(width));
    const float bottom =
        std::clamp(penY + glyph.offsetY + static_cast<float>(glyph.height), 0.0f, static_cast<float>(height));
    if (right <= left || bottom <= top)
        return;
    if (bounds.IsEmpty())
    {
        bounds = {left, top, right, bottom};
        return;
    }
    bounds.left = std::min(bounds.left, left);
    bounds.top = std::min(bounds.top, top);
    bounds.right = std::max(bounds.right, right);
    bounds.bottom = std::max(bounds.bottom, bottom);
}

void TextBatch::BlendGlyph(const Glyph& glyph, float penX, float penY, uint8_t* canvas, int32_t width,
                           int32_t height)
{
    const float canvasWidth = static_cast<float>(width);
    const float canvasHeight = static_cast<float>(height);
    const float left = penX + glyph.bearingX;
    const float right = std::clamp(left + static_cast<float>(glyph.width), 0.0f, canvasWidth);
    const float top = penY + glyph.offsetY;
    const float bottom = std::clamp(top + static_cast<float>(glyph.height), 0.0f, canvasHeight);
    if (glyph.pixels == nullptr || left > canvasWidth || right <= 0.0f || top > canvasHeight ||
        bottom <= 0.0f)
    {
        return;
    }
    // The glyph's first pixel lands at the truncated left and top; source columns and rows
    // that fall before column or row 0 are skipped, as the right and bottom edges cut the rest.
    const int32_t firstColumn = static_cast<int32_t>(left);
    const int32_t firstRow = static_cast<int32_t>(top);
    const int32_t skipColumns = std::max(-firstColumn, 0);
    const int32_t skipRows = std::max(-firstRow, 0);
    const int32_t columns = static_cast<int32_t>(right - left) - skipColumns;
    const int32_t rows = static_cast<int32_t>(bottom - top) - skipRows;
    if (columns <= 0 || rows <= 0)
    {
        return;
    }
    const size_t sourceStride = static_cast<size_t>(glyph.width) * 4;
    const size_t targetStride = static_cast<size_t>(width) * 4;
    const size_t canvasBytes = targetStride * static_cast<size_t>(height);
    const size_t copiedBytes = static_cast<size_t>(columns) * 4;
    const size_t targetColumn = static_cast<size_t>(firstColumn + skipColumns);
    for (int32_t row = 0; row < rows; ++row)
    {
        const size_t targetRow = static_cast<size_t>(firstRow + skipRows + row);
        const size_t targetStart = (targetRow * static_cast<size_t>(width) + targetColumn) * 4;
        // Judged by the columns actually copied: a row ending at the canvas's last byte is drawn.
        if (targetStart + copiedBytes > canvasBytes)
        {
            continue;
        }
        const uint8_t* source = glyph.pixels.get() + static_cast<size_t>(skipRows + row) * sourceStride +
                                static_cast<size_t>(skipColumns) * 4;
        uint8_t* target = canvas + targetStart;
        for (int32_t column = 0; column < columns; ++column)
        {
            BlendPixel(source + column * 4, target + column * 4);
        }
    }
}

Mat4 TextBatch::ModelMatrix(int32_t width, int32_t height, float ascender)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const Mat4 scale({w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
    // The offset is in the scaled space: -ascender / height becomes -ascender pixels.
    return Translate(scale, Vec3{0.0f, height > 0 ? -ascender / h : 0.0f, 0.0f});
}

Mat4 TextBatch::BackdropMatrix(const TextBounds& bounds, float ascender)
{
    const float m = BackdropMargin;
    const Mat4 placed = Translate(Mat4::Identity(), Vec3{bounds.left - m, bounds.top - m - ascender, 0.0f});
    return Scale(placed,
                 Vec3{bounds.right - bounds.left + 2.0f * m, bounds.bottom - bounds.top + 2.0f * m, 1.0f});
}

void TextBatch::Draw(const Mat4& projection, float x, float y)
{
    if (quad == nullptr)
    {
        return;
    }
    const Mat4 placed = Translate(projection, Vec3{x, y, 0.0f});
    if (backdrop != nullptr && !bounds.IsEmpty())
    {
        const float ascender = loader != nullptr ? loader->GetAscender() : 0.0f;
        backdrop->Draw(placed * BackdropMatrix(bounds, ascender));
    }
    quad->Draw(placed * model);
}

} // namespace Tmpl
