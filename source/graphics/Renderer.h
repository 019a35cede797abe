// The voxel renderer: the selected Logic writes one point per voxel straight into a mapped
// vertex buffer, and a geometry shader expands each point to a cube. Owns its GL objects.
#pragma once

#include <cstdint>
#include <memory>

#include "logic/Logic.h"
#include "logic/Math.h"

namespace Tmpl
{

class Buffer;
class Program;
class VertexArrays;
struct Settings;

class Renderer
{
public:
    Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Builds the shaders and buffers; false when a voxel shader is missing or does not compile.
    bool Initialize();
    // Draws the points the logic writes for this frame; nothing when the buffer cannot be mapped.
    void Render(std::shared_ptr<Logic> logic, const Settings& settings, const Mat4& viewProjection);

    // Bytes of the vertex stream: room for MaxVoxels points.
    static constexpr int64_t VertexBufferSize = static_cast<int64_t>(MaxVoxels * sizeof(VoxelVertex));
    static_assert(VertexBufferSize / sizeof(VoxelVertex) == MaxVoxels, "the stream's size fits its type");

    const std::shared_ptr<Program>& GetProgram() const { return program; }
    const std::shared_ptr<Buffer>& GetVertexBuffer() const { return vertexBuffer; }
    const std::shared_ptr<Buffer>& GetUniformBuffer() const { return uniformBuffer; }

private:
    bool LoadProgram();
    void CreateVertexArrays();
    void CreateUniformBuffer();
    int32_t FillVertexBuffer(Logic& logic, const Settings& settings);

    std::shared_ptr<Program> program;
    std::shared_ptr<Buffer> vertexBuffer;
    std::shared_ptr<VertexArrays> vertexArrays;
    std::shared_ptr<Buffer> uniformBuffer;
    uint32_t uniformBlockIndex = 0;
    int32_t halfSizeLocation = -1;
};

// Bytes of a matrix uniform buffer: 64 slots of max(64, alignment) bytes.
int64_t UniformBufferSize(int32_t alignment);

} // namespace Tmpl
