// Light marker: the upper hemisphere is built band by band and every piece is mirrored
// below the equator with its first two corners swapped, so all triangles face outward.
#include "graphics/Sphere.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "graphics/Buffer.h"
#include "graphics/Program.h"
#include "graphics/Renderer.h"
#include "graphics/VertexArrays.h"

namespace Tmpl
{

namespace
{
// Builds a sphere mesh on the CPU and draws it with its own program and a single matrix in a
// uniform buffer. Generate walks the bands down from the pole, appends triangles with their
// reflections in the plane y = 0, and uploads both lists. Draw writes the combined matrix into the
// uniform buffer and issues one indexed call. The CPU lists stay in memory after the upload, and
// Draw takes its index count from them, so they must keep matching the GL buffers.
Vec3 Mirrored(const Vec3& p)
{
    return {p.x, -p.y, p.z};
}
} // namespace

Sphere::Sphere()
{
    vertexBuffer = std::make_shared<Buffer>(GL_ARRAY_BUFFER);
    indexBuffer = std::make_shared<Buffer>(GL_ELEMENT_ARRAY_BUFFER);
    program = std::make_shared<Program>();
    vertexArrays = std::make_shared<VertexArrays>(program);
    uniformBuffer = std::make_shared<Buffer>(GL_UNIFORM_BUFFER);

    program->LoadShaderFromFile(GL_VERTEX_SHADER, "media/shaders/sphere.vert");
    program->LoadShaderFromFile(GL_FRAGMENT_SHADER, "media/shaders/sphere.frag");
    program->Link();

    // Needs the linked program, because the attribute is looked up there by name.
    CreateVertexArrays();
    uniformBlockIndex = program->GetUniformBlockIndex("vertexUniforms");
    colorLocation = program->GetUniformLocation("color");

    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    uniformBuffer->Bind();
    uniformBuffer->SetData<uint8_t>(nullptr, UniformBufferSize(alignment), GL_DYNAMIC_DRAW);
    uniformBuffer->Unbind();
}

void Sphere::CreateVertexArrays()
{
    vertexArrays->Bind();
    vertexBuffer->Bind();
    // The attribute keeps referring to this buffer object, so later uploads into it need no new
    // attribute set-up.
    vertexArrays->SetAttribute<Vec3>("attrPosition", false, sizeof(Vec3), 0);
    vertexBuffer->Unbind();
    vertexArrays->Unbind();
}

// Adds the triangle that touches the pole and its reflection. A reflection reverses the winding,
// hence 4, 3, 5 for the lower copy: with k = 0 the indices are 0, 1, 2, 4, 3, 5 and k becomes 6.
void Sphere::AppendCap(const Vec3& p1, const Vec3& p2, const Vec3& p3, int32_t& k)
{
    vertices.insert(vertices.end(), {p2, p1, p3, Mirrored(p2), Mirrored(p1), Mirrored(p3)});
    const auto u = static_cast<uint32_t>(k);
    indices.insert(indices.end(), {u, u + 1, u + 2, u + 4, u + 3, u + 5});
    k += 6;
}

// Adds a four-cornered piece as two triangles sharing the edge p1-p2, then its reflection. With k
// = 6 the upper half gets 6, 7, 8, 8, 7, 9 and the lower half 11, 10, 12, 11, 12, 13; k then moves
// on to 14, past the eight new vertices.
void Sphere::AppendPatch(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, int32_t& k)
{
    vertices.insert(vertices.end(), {p0, p1, p2, p3, Mirrored(p0), Mirrored(p1), Mirrored(p2), Mirrored(p3)});
    const auto u = static_cast<uint32_t>(k);
    indices.insert(indices.end(), {u, u + 1, u + 2, u + 2, u + 1, u + 3});
    indices.insert(indices.end(), {u + 5, u + 4, u + 6, u + 5, u + 6, u + 7});
    k += 8;
}

void Sphere::Generate(uint64_t segments, uint64_t bands)
{
    vertices.clear();
    indices.clear();
    const float r = 1.0f / static_cast<float>(segments);
    const float a = r * 1.5707964f;
    const float b = r * 6.2831855f;
    int32_t k = 0;

    float theta = 0.0f;
    float theta2 = a;
    for (uint64_t band = 0; band < bands; ++band)
    {
        const float st = std::sin(theta), ct = std::cos(theta);
        const float st2 = std::sin(theta2), ct2 = std::cos(theta2);
        float phi = 0.0f;
        // phi2 runs one step ahead of phi through the same additions, so neighbouring segments
        // compute the same corners along their shared edge.
        float phi2 = b;
        for (uint64_t segment = 0; segment < segments; ++segment)
        {
            const Vec3 p0{std::cos(phi) * st, ct, std::sin(phi) * st};
            const Vec3 p1{std::cos(phi2) * st, ct, std::sin(phi2) * st};
            const Vec3 p2{std::cos(phi) * st2, ct2, std::sin(phi) * st2};
            const Vec3 p3{std::cos(phi2) * st2, ct2, std::sin(phi2) * st2};
            // In the first band theta is exactly 0 and its cosine exactly 1. There p0 and p1 both
            // lie on the pole, so one triangle replaces the four-cornered piece.
            if (ct == 1.0f)
                AppendCap(p1, p2, p3, k);
            else
                AppendPatch(p0, p1, p2, p3, k);
            phi += b;
            phi2 += b;
        }
        theta += a;
        theta2 += a;
    }
    Upload();
}

void Sphere::Upload()
{
    vertexBuffer->Bind();
    vertexBuffer->SetData(vertices.data(), vertices.size(), GL_STATIC_DRAW);
    vertexBuffer->Unbind();
    indexBuffer->Bind();
    indexBuffer->SetData(indices.data(), indices.size(), GL_STATIC_DRAW);
    indexBuffer->Unbind();
}

void Sphere::Draw(const Mat4& viewProjection, const Vec3& position, float scale, const Vec3& color)
{
    const Mat4 model = Scale(Translate(Mat4::Identity(), position), Vec3{scale, scale, scale});
    const Mat4 modelViewProjection = viewProjection * model;

    uniformBuffer->Bind();
    // The old contents are discarded, so the driver need not wait for earlier draws that still
    // read them.
    void* block = uniformBuffer->MapRange<Mat4>(0, 1, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (block)
    {
        std::memcpy(block, modelViewProjection.Data(), sizeof(Mat4));
        uniformBuffer->Unmap();
    }
    uniformBuffer->Unbind();
    // Without a mapping the new matrix was not written, so nothing is drawn; the buffer is already
    // unbound by then.
    if (!block)
        return;

    program->Bind();
    program->SetUniform(colorLocation, color);
    uniformBuffer->BindBase(0);
    program->SetUniformBlockBinding(uniformBlockIndex, 0);

    vertexArrays->Bind();
    indexBuffer->Bind();
    // Before the first Generate the count is 0 and nothing is drawn. The null pointer means offset
    // 0 in the bound index buffer.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
    indexBuffer->Unbind();
    vertexArrays->Unbind();

    uniformBuffer->Unbind();
    program->Unbind();
}

} // namespace Tmpl
