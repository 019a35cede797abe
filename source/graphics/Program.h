// One GL program object and the shaders of its stages (one per kind, created on first load).
// Logs every step of its life under the tag "Program" with its GL name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logic/Math.h"

namespace Tmpl
{

class Shader;

class Program
{
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // kind is GL_VERTEX_SHADER, GL_FRAGMENT_SHADER or GL_GEOMETRY_SHADER.
    bool LoadShaderFromFile(uint32_t kind, const char* path);
    bool LoadShaderFromSource(uint32_t kind, const std::string& source);
    // False only when the vertex or fragment stage is missing; link errors are logged.
    bool Link();

    void Bind();
    void Unbind();

    int32_t GetAttributeLocation(const char* name) const;
    int32_t GetFragDataLocation(const char* name) const;
    void BindFragDataLocation(const char* name, uint32_t colorNumber);
    int32_t GetUniformLocation(const char* name) const;
    uint32_t GetUniformBlockIndex(const char* name) const;
    void SetUniformBlockBinding(uint32_t blockIndex, uint32_t bindingPoint);

    // Only while bound; otherwise nothing.
    void SetUniform(int32_t location, const int32_t& value);
    void SetUniform(int32_t location, const float& value);
    void SetUniform(int32_t location, const Vec3& value);

    uint32_t GetId() const { return id; }
    int64_t GetBindCount() const { return bindCount; }
    const std::string& GetInfoLog() const { return infoLog; }
    // The shader of a stage kind, empty until that kind was first loaded.
    std::shared_ptr<Shader> GetShader(uint32_t kind) const;

private:
    std::shared_ptr<Shader>* SlotOf(uint32_t kind);
    void ReadInfoLog();

    uint32_t id = 0;
    int64_t bindCount = 0;
    std::shared_ptr<Shader> vertexShader;
    std::shared_ptr<Shader> fragmentShader;
    std::shared_ptr<Shader> geometryShader;
    std::string infoLog;
};

} // namespace Tmpl
