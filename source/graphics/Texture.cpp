// GL texture object with the nested bind count that guards its uploads, and the
// pixel-unpack buffer it hands out to whoever streams pixels into it. Logs nothing.
#include "graphics/Texture.h"

#include <GL/glew.h>

#include "graphics/Buffer.h"

namespace Tmpl
{

// Keeps a texture object together with a count of its open binds. Bind and Unbind nest: only the
// outermost Unbind releases the target, and parameter changes, uploads and pixel buffer requests
// take effect only while the count is above zero. The stored width and height size each upload, so
// Resize is what changes them.
Texture::Texture(uint32_t target, int32_t internalFormat, int32_t width, int32_t height)
    : target(target), internalFormat(internalFormat), width(width), height(height)
{
    glGenTextures(1, &id);
}

Texture::~Texture()
{
    glDeleteTextures(1, &id);
    pixelBuffer.reset();
}

void Texture::Bind(uint32_t unit)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, id);
    ++bindCount;
}

void Texture::Unbind()
{
    // A surplus Unbind is ignored, so the count cannot go negative.
    if (bindCount == 0)
        return;
    if (--bindCount == 0)
        glBindTexture(target, 0);
}

void Texture::SetParameter(uint32_t name, int32_t value)
{
    if (bindCount != 0)
        glTexParameteri(target, name, value);
}

void Texture::SetImage(int32_t level, uint32_t type, const void* data, uint32_t format, int32_t border)
{
    if (bindCount != 0)
        glTexImage2D(target, level, internalFormat, width, height, border, format, type, data);
}

void Texture::SetSubImage(int32_t level, uint32_t type, const void* data, uint32_t format, int32_t xOffset,
                          int32_t yOffset)
{
    if (bindCount != 0)
        glTexSubImage2D(target, level, xOffset, yOffset, width, height, format, type, data);
}

void Texture::SetSubImage(int32_t level, const void* data, uint32_t format, int32_t xOffset, int32_t yOffset)
{
    SetSubImage(level, GL_UNSIGNED_BYTE, data, format, xOffset, yOffset);
}

void Texture::Resize(int32_t newWidth, int32_t newHeight)
{
    if (newWidth == width && newHeight == height)
        return;
    // The new size is stored first because SetImage reads it from the members.
    width = newWidth;
    height = newHeight;
    // SetImage needs an open bind. This leaves unit 0 active, and if the caller already holds a
    // bind, the texture stays bound afterwards.
    Bind(0);
    SetImage(0, GL_UNSIGNED_BYTE, nullptr, GL_BGRA, 0);
    Unbind();
}

std::shared_ptr<Buffer> Texture::GetPixelBuffer()
{
    if (bindCount == 0)
        return nullptr;
    if (!pixelBuffer)
        pixelBuffer = std::make_shared<Buffer>(GL_PIXEL_UNPACK_BUFFER);
    return pixelBuffer;
}

} // namespace Tmpl
