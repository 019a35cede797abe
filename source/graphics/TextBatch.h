// Draws a block of text as one textured quad over a translucent dark backdrop sized to the
// text: lays the text out on the CPU into a canvas of 4-byte coverage pixels, uploads the
// canvas and draws it. Owns the canvas and both quads and shares the glyph source.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "logic/Math.h"

namespace Tmpl
{

class FreeTypeLoader;
class Quad;
struct Glyph;

// The part of the canvas that the laid-out glyphs cover, in canvas pixels.
struct TextBounds
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    bool IsEmpty() const { return right <= left || bottom <= top; }
};

class TextBatch
{
public:
    // Room the backdrop leaves around the text, and how much of the scene it lets through.
    static constexpr float BackdropMargin = 4.0f;
    static constexpr uint8_t BackdropAlpha = 160;

    // Creates the quad, so it needs a current OpenGL context.
    TextBatch(std::shared_ptr<FreeTypeLoader> loader, int32_t width, int32_t height);
    // With an empty quad the text is only laid out (no GL needed) and Draw does nothing;
    // without a backdrop quad the text is drawn on the scene as it is.
    TextBatch(std::shared_ptr<FreeTypeLoader> loader, int32_t width, int32_t height,
              std::shared_ptr<Quad> quad, std::shared_ptr<Quad> backdrop = nullptr);
    ~TextBatch();
    TextBatch(const TextBatch&) = delete;
    TextBatch& operator=(const TextBatch&) = delete;

    // NUL-terminated UTF-8, lines separated by line feeds. An empty text keeps the last one.
    void SetText(const char* text);
    // (x, y) in the projection's units; the canvas's top-left corner lands at (x, y - ascender).
    // The backdrop goes first, under the text's bounds widened by the margin.
    void Draw(const Mat4& projection, float x, float y);
    // The backdrop's transform for the unit square: the bounds plus the margin, placed as Draw
    // places the canvas.
    static Mat4 BackdropMatrix(const TextBounds& bounds, float ascender);

    // Blends a glyph's coverage into a canvas with its pen at (penX, penY); the parts that
    // lie beyond any edge of the canvas are clipped.
    static void BlendGlyph(const Glyph& glyph, float penX, float penY, uint8_t* canvas, int32_t width,
                           int32_t height);
    // Maps the unit square to x in [0, width] and y in [-ascender, height - ascender].
    static Mat4 ModelMatrix(int32_t width, int32_t height, float ascender);

    const std::vector<uint8_t>& GetCanvas() const { return canvas; }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    float GetPenX() const { return penX; }
    float GetPenY() const { return penY; }
    const Mat4& GetModel() const { return model; }
    const TextBounds& GetBounds() const { return bounds; }

private:
    void AddCharacter(char32_t codePoint);
    void AddToBounds(const Glyph& glyph);

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> canvas;
    float penX = 0.0f;
    float penY = 0.0f;
    std::shared_ptr<FreeTypeLoader> loader;
    std::shared_ptr<Quad> quad;
    std::shared_ptr<Quad> backdrop;
    Mat4 model;
    TextBounds bounds;
    // Reused from text to text so that a frame's layout does not allocate.
    std::vector<char32_t> codePoints;
};

} // namespace Tmpl
