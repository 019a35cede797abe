// The light sphere's mesh: counts, index range, outward winding, poles, rebuilds, and
// the uploaded buffers.
#include <cmath>

#include "GlContext.h"
#include "graphics/Buffer.h"
#include "graphics/Sphere.h"

namespace Tmpl
{
namespace
{

// Adds nothing to GlTest, but the context is needed even for the mesh checks because Generate also
// fills the GL buffers.
class SphereTest : public GlTest
{
};

TEST_F(SphereTest, MeshHasTheStatedCountsAndIndicesInRange)
{
    Sphere sphere;
    sphere.Generate(20, 20);
    const auto& vertices = sphere.GetVertices();
    const auto& indices = sphere.GetIndices();
    // Each segment has 6 vertices and 6 indices for its two pole triangles, and every further band
    // adds 8 and 12. With 20 bands that is 6 + 19 * 8 = 158 and 6 + 19 * 12 = 234.
    EXPECT_EQ(vertices.size(), 20u * (8 * 20 - 2));
    EXPECT_EQ(indices.size(), 20u * (12 * 20 - 6));
    for (uint32_t index : indices)
        ASSERT_LT(index, vertices.size());
    // The first band's triangle and its mirror.
    ASSERT_GE(indices.size(), 6u);
    EXPECT_EQ(indices[5], 5u);
    EXPECT_EQ(vertices[1], (Vec3{0, 1, 0}));
    EXPECT_EQ(vertices[4], (Vec3{0, -1, 0}));
}

TEST_F(SphereTest, EveryTriangleFacesOutward)
{
    for (const auto& [segments, bands] : {std::pair{20u, 20u}, std::pair{7u, 3u}, std::pair{3u, 1u}})
    {
        SCOPED_TRACE(testing::Message() << segments << " x " << bands);
        Sphere sphere;
        sphere.Generate(segments, bands);
        const auto& v = sphere.GetVertices();
        const auto& i = sphere.GetIndices();
        // The loop reads three indices at a time and would run past the end otherwise.
        ASSERT_EQ(i.size() % 3, 0u);
        for (size_t t = 0; t < i.size(); t += 3)
        {
            const Vec3 a = v[i[t]], b = v[i[t + 1]], c = v[i[t + 2]];
            // The cross product follows the winding order, so a positive dot product with the
            // centre means counter-clockwise seen from outside. A triangle with no area gives zero
            // and fails too.
            const Vec3 normal = Cross(b - a, c - a);
            const Vec3 centre = (a + b + c) * (1.0f / 3.0f);
            ASSERT_GT(Dot(normal, centre), 0.0f) << "triangle " << t / 3;
        }
    }
}

TEST_F(SphereTest, VerticesLieOnTheUnitSphereWithOnePolePerSegment)
{
    Sphere sphere;
    sphere.Generate(20, 20);
    int north = 0, south = 0;
    for (const Vec3& p : sphere.GetVertices())
    {
        ASSERT_NEAR(Length(p), 1.0f, 1e-5f);
        // An exact comparison: poles must be free of rounding error, and each segment keeps its
        // own copy rather than sharing one.
        north += p == Vec3{0, 1, 0};
        south += p == Vec3{0, -1, 0};
    }
    EXPECT_EQ(north, 20);
    EXPECT_EQ(south, 20);
}

TEST_F(SphereTest, GenerateRebuildsFromScratch)
{
    Sphere once, twice;
    once.Generate(20, 20);
    // The smaller mesh comes first so that leftovers would show: 5 * 38 = 190 stale vertices would
    // make 3350 instead of 3160.
    twice.Generate(5, 5);
    twice.Generate(20, 20);
    ASSERT_EQ(once.GetVertices().size(), twice.GetVertices().size());
    for (size_t n = 0; n < once.GetVertices().size(); ++n)
        ASSERT_EQ(once.GetVertices()[n], twice.GetVertices()[n]) << "vertex " << n;
    EXPECT_EQ(once.GetIndices(), twice.GetIndices());
}

// Reads a buffer's whole content through a scratch vertex array (element buffers need one).
template <typename T> std::vector<T> ReadBack(Buffer& buffer)
{
    GLuint arrays = 0;
    glGenVertexArrays(1, &arrays);
    glBindVertexArray(arrays);
    buffer.Bind();
    GLint size = 0;
    glGetBufferParameteriv(buffer.GetTarget(), GL_BUFFER_SIZE, &size);
    // The bytes are copied straight into T, so T must have the same layout as the uploaded
    // elements.
    std::vector<T> content(static_cast<size_t>(size) / sizeof(T));
    glGetBufferSubData(buffer.GetTarget(), 0, size, content.data());
    buffer.Unbind();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &arrays);
    return content;
}

TEST_F(SphereTest, UploadsBothArrays)
{
    // Zero bands check that an empty mesh leaves empty buffers.
    for (const uint64_t bands : {20u, 0u})
    {
        SCOPED_TRACE(bands);
        Sphere sphere;
        sphere.Generate(20, bands);
        const std::vector<Vec3> vertices = ReadBack<Vec3>(*sphere.GetVertexBuffer());
        ASSERT_EQ(vertices.size(), sphere.GetVertices().size());
        for (size_t n = 0; n < vertices.size(); ++n)
            ASSERT_EQ(vertices[n], sphere.GetVertices()[n]) << "vertex " << n;
        EXPECT_EQ(ReadBack<uint32_t>(*sphere.GetIndexBuffer()), sphere.GetIndices());
    }
}

TEST_F(SphereTest, ZeroBandsGiveAnEmptyMeshThatDrawsNothing)
{
    Sphere sphere;
    sphere.Generate(20, 0);
    EXPECT_TRUE(sphere.GetVertices().empty());
    EXPECT_TRUE(sphere.GetIndices().empty());
    sphere.Draw(Mat4::Identity(), Vec3{}, 1.0f, Vec3{1, 1, 0});
    // GL errors stay set until read, so this also catches one raised by Generate.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace Tmpl
