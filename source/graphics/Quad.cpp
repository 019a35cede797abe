// The text quad: a unit square drawn with the texture-2d program, its texture refreshed
// through a pixel-unpack buffer whose storage is re-allocated before every mapping.
#include "graphics/Quad.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "graphics/Buffer.h"
#include "graphics/Program.h"
#include "graphics/Texture.h"
#include "graphics/VertexArrays.h"

namespace Tmpl
{

namespace
{
// Position x, y then texture coordinate u, v: the texture coordinates equal the positions.
constexpr float QuadVertices[16] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1};
constexpr uint32_t QuadIndices[6] = {1, 0, 2, 3, 1, 2};
constexpr int32_t VertexStride = 16;
constexpr int32_t InitialTextureSize = 256;
constexpr uint32_t TextureUnit = 0;
constexpr uint32_t MatrixBindingPoint = 0;
} // namespace

Quad::Quad(QuadColor color) : color(color)
{
    texture = std::make_shared<Texture>(GL_TEXTURE_2D, GL_RGBA8, InitialTextureSize, InitialTextureSize);
    vertexBuffer = std::make_shared<Buffer>(GL_ARRAY_BUFFER);
    indexBuffer = std::make_shared<Buffer>(GL_ELEMENT_ARRAY_BUFFER);
    program = std::make_shared<Program>();
    vertexArrays = std::make_shared<VertexArrays>(program);
    uniformBuffer = std::make_shared<Buffer>(GL_UNIFORM_BUFFER);

    CreateTexture();
    UploadGeometry();
    LoadProgram();
    DescribeVertices();
    CreateUniformBuffer();
}

Quad::~Quad() = default;

void Quad::CreateTexture()
{
    texture->Bind(TextureUnit);
    texture->SetParameter(GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    texture->SetParameter(GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->SetParameter(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    texture->SetParameter(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture->SetImage(0, GL_UNSIGNED_BYTE, nullptr, GL_BGRA, 0);
    texture->Unbind();
}

void Quad::UploadGeometry()
{
    vertexBuffer->Bind();
    vertexBuffer->SetData(QuadVertices, 16, GL_STATIC_DRAW);
    vertexBuffer->Unbind();
    indexBuffer->Bind();
    indexBuffer->SetData(QuadIndices, 6, GL_STATIC_DRAW);
    indexBuffer->Unbind();
}

void Quad::LoadProgram()
{
    // Missing or broken shaders are logged by the program; the quad draws with what linked.
    program->LoadShaderFromFile(GL_VERTEX_SHADER, "media/shaders/texture-2d.vert");
    program->LoadShaderFromFile(GL_FRAGMENT_SHADER, "media/shaders/texture-2d.frag");
    program->Link();
    program->BindFragDataLocation("Color", 0);
    uniformBlockIndex = program->GetUniformBlockIndex("vertexUniforms");
    samplerLocation = program->GetUniformLocation("texDiffuse");
    colorSourceLocation = program->GetUniformLocation("colorSource");
}

void Quad::DescribeVertices()
{
    vertexArrays->Bind();
    vertexBuffer->Bind();
    vertexArrays->SetAttribute<std::array<float, 2>>("attrPosition", false, VertexStride, 0);
    vertexArrays->SetAttribute<std::array<float, 2>>("attrTextureCoordinate", false, VertexStride, 8);
    vertexBuffer->Unbind();
    vertexArrays->Unbind();
}

void Quad::CreateUniformBuffer()
{
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    uniformBuffer->Bind();
    // max(alignment, 64) matrices of 64 bytes each; only the first is used.
    uniformBuffer->SetData<Mat4>(nullptr, static_cast<size_t>(std::max(alignment, 64)), GL_DYNAMIC_DRAW);
    uniformBuffer->Unbind();
}

void Quad::Upload(const uint8_t* pixels, int32_t width, int32_t height)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texture->Bind(TextureUnit);
    texture->Resize(width, height);

    const std::shared_ptr<Buffer> pixelBuffer = texture->GetPixelBuffer();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const size_t textureRowBytes = static_cast<size_t>(texture->GetWidth()) * 4;
    const size_t bytes = rowBytes * static_cast<size_t>(height);
    pixelBuffer->Bind();
    // Fresh storage lets the driver hand out new memory instead of waiting for the last upload.
    pixelBuffer->SetData<uint8_t>(nullptr, bytes, GL_STREAM_DRAW);
    auto* target = static_cast<uint8_t*>(pixelBuffer->MapRange<uint8_t>(0, bytes, GL_MAP_WRITE_BIT));
    // Without a mapping the buffer holds no canvas: the texture keeps its last contents.
    if (target != nullptr)
    {
        for (int32_t row = 0; row < height; ++row)
        {
            std::memcpy(target + row * textureRowBytes, pixels + row * rowBytes, rowBytes);
        }
        pixelBuffer->Unmap();
        texture->SetSubImage(0, nullptr, GL_BGRA, 0, 0);
    }

    pixelBuffer->Unbind();
    texture->Unbind();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void Quad::WriteTransform(const Mat4& transform)
{
    uniformBuffer->Bind();
    void* target = uniformBuffer->MapRange<Mat4>(0, 1, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (target != nullptr)
    {
        std::memcpy(target, transform.Data(), sizeof(Mat4));
        uniformBuffer->Unmap();
    }
    uniformBuffer->Unbind();
}

void Quad::Draw(const Mat4& transform)
{
    WriteTransform(transform);

    program->Bind();
    texture->Bind(TextureUnit);
    program->SetUniform(samplerLocation, static_cast<int32_t>(TextureUnit));
    program->SetUniform(colorSourceLocation, static_cast<int32_t>(color));
    uniformBuffer->BindBase(MatrixBindingPoint);
    program->SetUniformBlockBinding(uniformBlockIndex, MatrixBindingPoint);

    vertexArrays->Bind();
    indexBuffer->Bind();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Overlay quads lie in one plane: one that wrote depth would hide the next one drawn there.
    glDepthMask(GL_FALSE);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);

    indexBuffer->Unbind();
    vertexArrays->Unbind();
    uniformBuffer->Unbind();
    texture->Unbind();
    program->Unbind();
}

} // namespace Tmpl
