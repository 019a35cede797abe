// GL shader object: created and attached by its Program, compiled from source text,
// detached and deleted with it. Every step is traced under the tag "Shader".
#include "graphics/Shader.h"

#include <GL/glew.h>

#include <vector>

#include "base/Log.h"
#include "graphics/Program.h"

namespace Tmpl
{

// Ties the life of one GL shader object to the program it is attached to. Construction creates and
// attaches it, Compile hands over the source and gathers the driver's log, and destruction undoes
// the attachment before deleting. Messages carry the GL name and the stage word, so id and kind
// have to be set before the first one is logged.
const char* ShaderKindName(uint32_t kind)
{
    switch (kind)
    {
    case GL_VERTEX_SHADER:
        return "Vertex";
    case GL_FRAGMENT_SHADER:
        return "Fragment";
    case GL_GEOMETRY_SHADER:
        return "Geometry";
    default:
        return "<Invalid>";
    }
}

#define SHADER_LOG(level) LOG(level, "Shader") << id << " (" << ShaderKindName(kind) << "): "

Shader::Shader(Program* program, uint32_t kind) : program(program), kind(kind)
{
    id = glCreateShader(kind);
    SHADER_LOG(Trace) << "Created.";
    glAttachShader(program->GetId(), id);
}

Shader::~Shader()
{
    SHADER_LOG(Trace) << "Deleting.";
    // GL only flags an attached shader for deletion, so it is detached first to let the delete
    // take effect.
    glDetachShader(program->GetId(), id);
    glDeleteShader(id);
}

bool Shader::Compile(const std::string& source)
{
    SHADER_LOG(Trace) << "Setting source.";
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(id, 1, &text, &length);
    SHADER_LOG(Trace) << "Compiling.";
    glCompileShader(id);

    infoLog.clear();
    GLint logLength = 0;
    glGetShaderiv(id, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length counts the terminating NUL, so a length of 1 is an empty log.
    if (logLength > 1)
    {
        std::vector<char> buffer(static_cast<size_t>(logLength) + 1, 0);
        glGetShaderInfoLog(id, logLength, nullptr, buffer.data());
        std::string text(buffer.data());
        if (text != "No errors.\n")
            infoLog = std::move(text);
    }
    if (!infoLog.empty())
        SHADER_LOG(Trace) << infoLog;

    // Checked after the log is stored, so warnings from a successful compile are kept too.
    GLint status = 1;
    glGetShaderiv(id, GL_COMPILE_STATUS, &status);
    if (status == 1)
        return true;
    SHADER_LOG(Error) << "Failed to compile shader.";
    return false;
}

} // namespace Tmpl
