// One GL vertex array object; describes attributes by name through the Program it shares.
// AttributeTraits gives the GL component type and count of each attribute element type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "logic/Math.h"

namespace Tmpl
{

class Program;

template <typename T> struct AttributeTraits;

// GL_INT and GL_FLOAT, spelled out so this header needs no GL header.
template <> struct AttributeTraits<int32_t>
{
    static constexpr uint32_t Type = 0x1404;
    static constexpr int32_t Count = 1;
};
template <> struct AttributeTraits<float>
{
    static constexpr uint32_t Type = 0x1406;
    static constexpr int32_t Count = 1;
};
template <> struct AttributeTraits<std::array<float, 2>>
{
    static constexpr uint32_t Type = 0x1406;
    static constexpr int32_t Count = 2;
};
template <> struct AttributeTraits<Vec3>
{
    static constexpr uint32_t Type = 0x1406;
    static constexpr int32_t Count = 3;
};
template <> struct AttributeTraits<Vec4>
{
    static constexpr uint32_t Type = 0x1406;
    static constexpr int32_t Count = 4;
};

class VertexArrays
{
public:
    explicit VertexArrays(std::shared_ptr<Program> program);
    ~VertexArrays();
    VertexArrays(const VertexArrays&) = delete;
    VertexArrays& operator=(const VertexArrays&) = delete;

    void Bind();
    void Unbind();

    // Only while bound; reads from the buffer bound to GL_ARRAY_BUFFER at the call.
    void SetAttribute(uint32_t location, int32_t count, uint32_t type, bool normalized, int32_t stride,
                      uint64_t offset);
    // The location comes from the program; a missing name gives -1, passed on as unsigned.
    template <typename T>
    void SetAttribute(const char* name, bool normalized, int32_t stride, uint64_t offset)
    {
        SetAttribute(LocationOf(name), AttributeTraits<T>::Count, AttributeTraits<T>::Type, normalized,
                     stride, offset);
    }

    uint32_t GetId() const { return id; }
    int64_t GetBindCount() const { return bindCount; }
    const std::shared_ptr<Program>& GetProgram() const { return program; }

private:
    uint32_t LocationOf(const char* name) const;

    std::shared_ptr<Program> program;
    uint32_t id = 0;
    int64_t bindCount = 0;
};

} // namespace Tmpl
