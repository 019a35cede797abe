// GL buffer object on one target, with the nested bind count that guards its data
// operations. Logs nothing; GL errors are not queried.
#include "graphics/Buffer.h"

#include <GL/glew.h>

namespace Tmpl
{

Buffer::Buffer(uint32_t target) : target(target)
{
    glGenBuffers(1, &id);
}

Buffer::~Buffer()
{
    glDeleteBuffers(1, &id);
}

void Buffer::Bind()
{
    glBindBuffer(target, id);
    ++bindCount;
}

void Buffer::BindBase(uint32_t bindingPoint)
{
    glBindBufferBase(target, bindingPoint, id);
    ++bindCount;
}

void Buffer::Unbind()
{
    if (bindCount == 0)
        return;
    if (--bindCount == 0)
        glBindBuffer(target, 0);
}

void Buffer::SetBytes(const void* data, size_t bytes, uint32_t usage)
{
    if (bindCount != 0)
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, usage);
}

void* Buffer::Map(uint32_t access)
{
    return bindCount != 0 ? glMapBuffer(target, access) : nullptr;
}

void* Buffer::MapBytes(ptrdiff_t offset, size_t bytes, uint32_t access)
{
    if (bindCount == 0)
        return nullptr;
    return glMapBufferRange(target, offset, static_cast<GLsizeiptr>(bytes), access);
}

void Buffer::Unmap()
{
    glUnmapBuffer(target);
}

} // namespace Tmpl
