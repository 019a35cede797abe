// One GL buffer object bound to one fixed target (array, element, uniform or pixel-unpack).
// Counts nested binds; data operations do nothing while the count is zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tmpl
{

class Buffer
{
public:
    explicit Buffer(uint32_t target);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void Bind();
    // Binds to an indexed binding point (and the generic target); counts like Bind.
    void BindBase(uint32_t bindingPoint);
    // Binds name 0 only when the outermost bind is released.
    void Unbind();

    // count elements of T; a null pointer allocates storage without contents.
    template <typename T> void SetData(const T* data, size_t count, uint32_t usage)
    {
        SetBytes(data, count * sizeof(T), usage);
    }
    // Null while unbound or when the driver refuses.
    void* Map(uint32_t access);
    // offset in bytes, size in elements of T.
    template <typename T> void* MapRange(ptrdiff_t offset, size_t count, uint32_t access)
    {
        return MapBytes(offset, count * sizeof(T), access);
    }
    // Unmaps whatever is bound to the target, bound through this object or not.
    void Unmap();

    uint32_t GetId() const { return id; }
    uint32_t GetTarget() const { return target; }
    int64_t GetBindCount() const { return bindCount; }

private:
    void SetBytes(const void* data, size_t bytes, uint32_t usage);
    void* MapBytes(ptrdiff_t offset, size_t bytes, uint32_t access);

    uint32_t id = 0;
    uint32_t target = 0;
    int64_t bindCount = 0;
};

} // namespace Tmpl
