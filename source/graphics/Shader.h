// One GL shader object of one stage kind, created by and attached to its Program.
// Owns the GL shader name and the info log of its last compile.
#pragma once

#include <cstdint>
#include <string>

namespace Tmpl
{

class Program;

// The word used for a stage kind in every message: "Vertex", "Fragment", "Geometry" or "<Invalid>".
const char* ShaderKindName(uint32_t kind);

class Shader
{
public:
    Shader(Program* program, uint32_t kind);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Sets the source, compiles and keeps the driver's log; true when it compiled.
    bool Compile(const std::string& source);

    uint32_t GetId() const { return id; }
    const std::string& GetInfoLog() const { return infoLog; }

private:
    Program* program; // the owner, alive for the shader's whole life
    uint32_t id = 0;
    uint32_t kind = 0;
    std::string infoLog;
};

} // namespace Tmpl
