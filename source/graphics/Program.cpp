// GL program object: loads its stages from files or text, links and validates once,
// and passes lookups and uniforms through. Every step is traced under the tag "Program".
#include "graphics/Program.h"

#include <GL/glew.h>

#include <vector>

#include "base/FilePlaces.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "graphics/Shader.h"

namespace Tmpl
{

namespace
{
// The seven shaders are a few KB each; a larger file is no shader of ours.
constexpr size_t MaxShaderBytes = size_t{1} << 20;
} // namespace

// Shaders are compiled into one slot per stage, then Link joins them and keeps the driver's
// remarks in infoLog. Lookups by name need a successful link. Bind and Unbind keep a count that
// the uniform setters test, so values are set between the two. The macro reads id, so it works
// only inside members and after id is assigned.
#define PROGRAM_LOG(level) LOG(level, "Program") << id << ": "

Program::Program()
{
    id = glCreateProgram();
    PROGRAM_LOG(Trace) << "Created.";
}

Program::~Program()
{
    PROGRAM_LOG(Trace) << "Deleting.";
    // The shaders detach from a program that still exists, then the program goes.
    infoLog.clear();
    geometryShader.reset();
    fragmentShader.reset();
    vertexShader.reset();
    glDeleteProgram(id);
}

// Hands out the address of the member itself, so that LoadShaderFromSource can create the shader
// in place; null for any other kind.
std::shared_ptr<Shader>* Program::SlotOf(uint32_t kind)
{
    switch (kind)
    {
    case GL_VERTEX_SHADER:
        return &vertexShader;
    case GL_FRAGMENT_SHADER:
        return &fragmentShader;
    case GL_GEOMETRY_SHADER:
        return &geometryShader;
    default:
        return nullptr;
    }
}

std::shared_ptr<Shader> Program::GetShader(uint32_t kind) const
{
    switch (kind)
    {
    case GL_VERTEX_SHADER:
        return vertexShader;
    case GL_FRAGMENT_SHADER:
        return fragmentShader;
    case GL_GEOMETRY_SHADER:
        return geometryShader;
    default:
        return nullptr;
    }
}

bool Program::LoadShaderFromFile(uint32_t kind, const char* path)
{
    PROGRAM_LOG(Trace) << "Loading " << ShaderKindName(kind) << " shader from \"" << NativePath(path)
                       << "\".";
    std::string source;
    // A file that cannot be read, or that ReadRegularFile refuses with the MaxShaderBytes limit,
    // leaves the stage's current shader untouched.
    if (!ReadRegularFile(path, MaxShaderBytes, source))
    {
        PROGRAM_LOG(Error) << "Failed to open file. " << LookedFor(path) << ".";
        return false;
    }
    return LoadShaderFromSource(kind, source);
}

bool Program::LoadShaderFromSource(uint32_t kind, const std::string& source)
{
    PROGRAM_LOG(Trace) << "Loading " << ShaderKindName(kind) << " shader from source.";
    std::shared_ptr<Shader>* slot = SlotOf(kind);
    if (!slot)
        return false;
    // A second load of the same kind recompiles the existing Shader object instead of creating
    // another.
    if (!*slot)
        *slot = std::make_shared<Shader>(this, kind);
    // The shader stays in its slot even when compiling fails, so Link's test for both stages
    // proves that they were loaded, not that they compiled.
    return (*slot)->Compile(source);
}

bool Program::Link()
{
    if (!vertexShader || !fragmentShader)
        return false;
    PROGRAM_LOG(Trace) << "Linking.";
    glLinkProgram(id);

    GLint status = 1;
    glGetProgramiv(id, GL_LINK_STATUS, &status);
    // Only a linked program is validated; status is then reused for the validation result.
    if (status == 1)
    {
        PROGRAM_LOG(Trace) << "Validating.";
        glValidateProgram(id);
        glGetProgramiv(id, GL_VALIDATE_STATUS, &status);
        if (status != 1)
            PROGRAM_LOG(Error) << "Program was not validated.";
    }
    else
    {
        PROGRAM_LOG(Error) << "Failed to link.";
    }

    // Read after both steps: the log holds the validation text when linking succeeded and the link
    // errors when it failed.
    ReadInfoLog();
    if (!infoLog.empty())
        PROGRAM_LOG(Trace) << infoLog;
    return true;
}

void Program::ReadInfoLog()
{
    infoLog.clear();
    GLint length = 0;
    glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
    // The length counts the terminating zero, so 1 means an empty log.
    if (length <= 1)
        return;
    // Zero-filled with one byte to spare, so the text is terminated whatever the driver writes.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, 0);
    glGetProgramInfoLog(id, length, nullptr, buffer.data());
    std::string text(buffer.data());
    // These two messages only report success; dropping them leaves infoLog empty when there is
    // nothing to tell.
    if (text != "No errors.\n" && text != "Validation successful.\n")
        infoLog = std::move(text);
}

void Program::Bind()
{
    glUseProgram(id);
    ++bindCount;
}

void Program::Unbind()
{
    if (bindCount == 0)
        return;
    // Nested binds release once: after two Binds the first Unbind only lowers the count to 1, and
    // the second calls glUseProgram(0). A program that was current before is not restored.
    if (--bindCount == 0)
        glUseProgram(0);
}

int32_t Program::GetAttributeLocation(const char* name) const
{
    return glGetAttribLocation(id, name);
}

int32_t Program::GetFragDataLocation(const char* name) const
{
    return glGetFragDataLocation(id, name);
}

void Program::BindFragDataLocation(const char* name, uint32_t colorNumber)
{
    glBindFragDataLocation(id, colorNumber, name);
}

int32_t Program::GetUniformLocation(const char* name) const
{
    // Gives -1 for a name that is no active uniform; GL silently ignores a value set at -1.
    return glGetUniformLocation(id, name);
}

uint32_t Program::GetUniformBlockIndex(const char* name) const
{
    return glGetUniformBlockIndex(id, name);
}

void Program::SetUniformBlockBinding(uint32_t blockIndex, uint32_t bindingPoint)
{
    glUniformBlockBinding(id, blockIndex, bindingPoint);
}

void Program::SetUniform(int32_t location, const int32_t& value)
{
    // glUniform1i writes to the current program, so without a bind here the value could land in
    // another one.
    if (bindCount != 0)
        glUniform1i(location, value);
}

void Program::SetUniform(int32_t location, const float& value)
{
    if (bindCount != 0)
        glUniform1f(location, value);
}

void Program::SetUniform(int32_t location, const Vec3& value)
{
    // Passes three floats starting at x, which relies on Vec3 storing x, y and z next to each
    // other.
    if (bindCount != 0)
        glUniform3fv(location, 1, &value.x);
}

} // namespace Tmpl
