// Voxel renderer: one GL_POINTS draw per frame of the stream the selected Logic writes,
// with the view-projection matrix in the uniform block "VertexUniforms" at binding point 0.
#include "graphics/Renderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "graphics/Buffer.h"
#include "graphics/Program.h"
#include "graphics/VertexArrays.h"
#include "logic/Logic.h"

namespace Tmpl
{

// Initialize builds the program first and the buffers after it, because attribute and uniform
// lookups need a linked program. Each Render then maps the vertex stream, lets the Logic fill it,
// and uses the returned count as the size of the draw. The matrix goes through a second mapped
// buffer, and a failed mapping of either one skips the draw.
int64_t UniformBufferSize(int32_t alignment)
{
    return 64 * static_cast<int64_t>(std::max(64, alignment));
}

bool Renderer::Initialize()
{
    // Leaving here on a first call keeps vertexBuffer empty, which is what Render tests before it
    // draws.
    if (!LoadProgram())
        return false;

    vertexBuffer = std::make_shared<Buffer>(GL_ARRAY_BUFFER);
    vertexBuffer->Bind();
    vertexBuffer->SetData<uint8_t>(nullptr, VertexBufferSize, GL_STREAM_DRAW);
    vertexBuffer->Unbind();

    CreateVertexArrays();
    uniformBlockIndex = program->GetUniformBlockIndex("VertexUniforms");
    halfSizeLocation = program->GetUniformLocation("halfSize");
    CreateUniformBuffer();
    return true;
}

bool Renderer::LoadProgram()
{
    program = std::make_shared<Program>();
    // The chain stops at the first stage that fails. Link is false only for a missing stage, so a
    // link error is logged but does not make Initialize fail.
    return program->LoadShaderFromFile(GL_VERTEX_SHADER, "media/shaders/voxels.vert") &&
           program->LoadShaderFromFile(GL_GEOMETRY_SHADER, "media/shaders/voxels.geom") &&
           program->LoadShaderFromFile(GL_FRAGMENT_SHADER, "media/shaders/voxels.frag") && program->Link();
}

// Needs vertexBuffer to exist: each attribute remembers the buffer bound when it is described.
// Render can therefore draw with only the vertex array bound.
void Renderer::CreateVertexArrays()
{
    vertexArrays = std::make_shared<VertexArrays>(program);
    vertexArrays->Bind();
    vertexBuffer->Bind();
    vertexArrays->SetAttribute<Vec3>("attrPosition", false, sizeof(VoxelVertex),
                                     offsetof(VoxelVertex, position));
    vertexArrays->SetAttribute<Vec3>("attrColor", false, sizeof(VoxelVertex), offsetof(VoxelVertex, color));
    vertexBuffer->Unbind();
    vertexArrays->Unbind();
}

void Renderer::CreateUniformBuffer()
{
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    uniformBuffer = std::make_shared<Buffer>(GL_UNIFORM_BUFFER);
    uniformBuffer->Bind();
    // An alignment of 256 gives 64 * 256 = 16384 bytes, and one of 16 gives 64 * 64 = 4096. Render
    // writes only the first matrix.
    uniformBuffer->SetData<uint8_t>(nullptr, UniformBufferSize(alignment), GL_DYNAMIC_DRAW);
    uniformBuffer->Unbind();
}

// The vertex count written, or -1 when the buffer could not be mapped (the logic is not asked).
int32_t Renderer::FillVertexBuffer(Logic& logic, const Settings& settings)
{
    vertexBuffer->Bind();
    void* destination = vertexBuffer->Map(GL_WRITE_ONLY);
    int32_t count = -1;
    if (destination)
    {
        count = static_cast<int32_t>(logic.FillVertices(settings, destination));
        // GL must not draw from a buffer that is still mapped, so it is unmapped before the count
        // is returned.
        vertexBuffer->Unmap();
    }
    vertexBuffer->Unbind();
    return count;
}

void Renderer::Render(std::shared_ptr<Logic> logic, const Settings& settings, const Mat4& viewProjection)
{
    if (!vertexBuffer || !logic)
        return;
    const int32_t count = FillVertexBuffer(*logic, settings);
    // A count of 0 passes this test and ends in a draw of no points.
    if (count < 0)
        return;

    // Bound before the uniform is set, since SetUniform does nothing on an unbound program.
    program->Bind();
    program->SetUniform(halfSizeLocation, settings.voxelHalfSize);

    uniformBuffer->BindBase(0);
    // An invalidated block that could not be written holds no matrix: draw nothing then.
    void* block = uniformBuffer->MapRange<Mat4>(0, 1, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (block)
    {
        std::memcpy(block, viewProjection.Data(), sizeof(Mat4));
        uniformBuffer->Unmap();
        program->SetUniformBlockBinding(uniformBlockIndex, 0);
        vertexArrays->Bind();
        glDrawArrays(GL_POINTS, 0, count);
        vertexArrays->Unbind();
    }

    // Reached with or without a draw, so the bind count returns to its earlier value either way.
    uniformBuffer->Unbind();
    program->Unbind();
}

} // namespace Tmpl
