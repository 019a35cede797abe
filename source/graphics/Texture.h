// One GL texture object of fixed target and internal format, and its optional
// pixel-unpack buffer, created on first request while the texture is bound.
#pragma once

#include <cstdint>
#include <memory>

namespace Tmpl
{

class Buffer;

class Texture
{
public:
    Texture(uint32_t target, int32_t internalFormat, int32_t width, int32_t height);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Makes texture unit `unit` active and binds the texture there.
    void Bind(uint32_t unit);
    // The active unit stays as it is.
    void Unbind();

    // All of these do nothing while unbound. Uploads cover the full width and height;
    // with a pixel-unpack buffer bound, data is a byte offset into it.
    void SetParameter(uint32_t name, int32_t value);
    void SetImage(int32_t level, uint32_t type, const void* data, uint32_t format, int32_t border);
    void SetSubImage(int32_t level, uint32_t type, const void* data, uint32_t format, int32_t xOffset,
                     int32_t yOffset);
    void SetSubImage(int32_t level, const void* data, uint32_t format, int32_t xOffset, int32_t yOffset);

    // New undefined storage of the new size; no GL call at all when the size is unchanged.
    void Resize(int32_t width, int32_t height);
    // Empty while unbound (and nothing is created); otherwise always the same buffer.
    std::shared_ptr<Buffer> GetPixelBuffer();

    uint32_t GetId() const { return id; }
    uint32_t GetTarget() const { return target; }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    int64_t GetBindCount() const { return bindCount; }

private:
    uint32_t id = 0;
    uint32_t target = 0;
    int32_t internalFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t bindCount = 0;
    std::shared_ptr<Buffer> pixelBuffer;
};

} // namespace Tmpl
