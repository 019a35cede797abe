// GL vertex array object with the nested bind count; attribute names are resolved
// through the shared Program. Logs nothing.
#include "graphics/VertexArrays.h"

#include <GL/glew.h>

#include "graphics/Program.h"

namespace Tmpl
{

// Records vertex attribute layouts in a GL vertex array object, with binds that nest by count.
// SetAttribute stores its settings in the bound object, so binding it again later restores them
// for drawing. Names are looked up when an attribute is set, so the shared program must be linked
// by then, though not yet at construction.
VertexArrays::VertexArrays(std::shared_ptr<Program> program) : program(std::move(program))
{
    glGenVertexArrays(1, &id);
}

VertexArrays::~VertexArrays()
{
    glDeleteVertexArrays(1, &id);
    program.reset();
}

void VertexArrays::Bind()
{
    glBindVertexArray(id);
    ++bindCount;
}

void VertexArrays::Unbind()
{
    // Keeps the count from going below zero on a surplus call.
    if (bindCount == 0)
        return;
    if (--bindCount == 0)
        glBindVertexArray(0);
}

void VertexArrays::SetAttribute(uint32_t location, int32_t count, uint32_t type, bool normalized,
                                int32_t stride, uint64_t offset)
{
    if (bindCount == 0)
        return;
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, count, type, normalized ? GL_TRUE : GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

uint32_t VertexArrays::LocationOf(const char* name) const
{
    return static_cast<uint32_t>(program->GetAttributeLocation(name));
}

} // namespace Tmpl
