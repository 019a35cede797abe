// One screen-aligned textured rectangle: the unit square, its RGBA texture (filled through a
// pixel-unpack buffer), the texture-2d program and the uniform buffer holding its transform.
// The texture is either text coverage (drawn white) or colour with alpha (backdrops, graphs).
#pragma once

#include <cstdint>
#include <memory>

#include "logic/Math.h"

namespace Tmpl
{

class Buffer;
class Program;
class Texture;
class VertexArrays;

// What the texture's pixels mean.
enum class QuadColor : int32_t
{
    TextCoverage = 0, // white, with the first channel as alpha
    TextureColor = 1, // the pixels' own colour and alpha
};

class Quad
{
public:
    // Needs a current OpenGL context.
    explicit Quad(QuadColor color = QuadColor::TextCoverage);
    ~Quad();
    Quad(const Quad&) = delete;
    Quad& operator=(const Quad&) = delete;

    // pixels: width × height × 4 bytes, rows top to bottom; the texture takes their size.
    void Upload(const uint8_t* pixels, int32_t width, int32_t height);
    // transform takes the unit square (z = 0) to clip space.
    void Draw(const Mat4& transform);

    const std::shared_ptr<Texture>& GetTexture() const { return texture; }
    const std::shared_ptr<Program>& GetProgram() const { return program; }

private:
    void CreateTexture();
    void UploadGeometry();
    void LoadProgram();
    void DescribeVertices();
    void CreateUniformBuffer();
    void WriteTransform(const Mat4& transform);

    std::shared_ptr<Texture> texture;
    std::shared_ptr<Buffer> vertexBuffer;
    std::shared_ptr<Buffer> indexBuffer;
    std::shared_ptr<Program> program;
    std::shared_ptr<VertexArrays> vertexArrays;
    std::shared_ptr<Buffer> uniformBuffer;
    uint32_t uniformBlockIndex = 0;
    int32_t samplerLocation = -1;
    int32_t colorSourceLocation = -1;
    QuadColor color = QuadColor::TextCoverage;
};

} // namespace Tmpl
