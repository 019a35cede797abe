// The light marker: a unit latitude-longitude sphere built once on the CPU, uploaded to
// a vertex and an index buffer, and drawn placed, scaled and coloured. Owns its GL objects.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "logic/Math.h"

namespace Tmpl
{

class Buffer;
class Program;
class VertexArrays;

class Sphere
{
public:
    // Loads the shaders and sets up the buffers; shader failures show only in the log.
    Sphere();
    Sphere(const Sphere&) = delete;
    Sphere& operator=(const Sphere&) = delete;

    // Rebuilds and uploads the mesh: segments around, bands from each pole to the equator.
    void Generate(uint64_t segments, uint64_t bands);
    void Draw(const Mat4& viewProjection, const Vec3& position, float scale, const Vec3& color);

    const std::vector<Vec3>& GetVertices() const { return vertices; }
    const std::vector<uint32_t>& GetIndices() const { return indices; }
    const std::shared_ptr<Buffer>& GetVertexBuffer() const { return vertexBuffer; }
    const std::shared_ptr<Buffer>& GetIndexBuffer() const { return indexBuffer; }

private:
    void CreateVertexArrays();
    void AppendCap(const Vec3& p1, const Vec3& p2, const Vec3& p3, int32_t& k);
    void AppendPatch(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, int32_t& k);
    void Upload();

    std::vector<Vec3> vertices;
    std::shared_ptr<Buffer> vertexBuffer;
    std::vector<uint32_t> indices;
    std::shared_ptr<Buffer> indexBuffer;
    std::shared_ptr<Program> program;
    std::shared_ptr<VertexArrays> vertexArrays;
    std::shared_ptr<Buffer> uniformBuffer;
    uint32_t uniformBlockIndex = 0;
    int32_t colorLocation = -1;
};

} // namespace Tmpl
