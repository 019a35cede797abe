// Buffer, VertexArrays and Texture against real GL state: nested bind counts, data
// operations skipped while unbound, the pixel-unpack buffer and Resize.
#include <array>
#include <cstring>
#include <memory>

#include "GlContext.h"
#include "graphics/Buffer.h"
#include "graphics/Program.h"
#include "graphics/Texture.h"
#include "graphics/VertexArrays.h"

namespace Tmpl
{
namespace
{

// Calls the Buffer, VertexArrays and Texture wrappers, then reads the result back with raw GL
// queries, so a wrapper's own bookkeeping is checked against what GL really holds. The wrappers
// keep a bind count apart from GL's binding, and many tests set the two at odds by binding the raw
// name while the count stays at 0. A data operation must then leave GL untouched. SetUp supplies a
// scratch vertex array for tests that have none of their own. The binding points and the active
// texture unit are shared by the whole context, so tests put back what they changed.
class GlObjectsTest : public GlTest
{
protected:
    void SetUp() override
    {
        // Comes first because the GL calls after it need a current context.
        GlTest::SetUp();
        // Core profile keeps the element array binding in a vertex array object.
        glGenVertexArrays(1, &scratchArrays);
        glBindVertexArray(scratchArrays);
    }
    void TearDown() override
    {
        // Tests end with different vertex arrays current, or none, so the binding is cleared
        // whatever it is before the name is deleted.
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &scratchArrays);
    }

    // Size in bytes of whichever buffer GL has bound to the target. A query that fails leaves -1,
    // which no real buffer can report, so it can't pass for an empty buffer.
    static GLint BufferSize(GLenum target)
    {
        GLint size = -1;
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        return size;
    }

    // Also plays the part of somebody else's vertex array in the bind test for VertexArrays.
    GLuint scratchArrays = 0;
};

// Pairs a buffer target with the separate enum that glGetIntegerv needs to report that target's
// binding.
struct TargetCase
{
    GLenum target;
    GLenum binding;
};

class BufferBindTest : public GlObjectsTest, public ::testing::WithParamInterface<TargetCase>
{
};

// Two Binds bring the count to 2; the first Unbind lowers it to 1 and must leave GL alone, and the
// second reaches 0 and clears the target.
TEST_P(BufferBindTest, StaysBoundUntilOutermostUnbind)
{
    const auto [target, binding] = GetParam();
    Buffer buffer(target);
    const auto id = static_cast<GLint>(buffer.GetId());

    buffer.Bind();
    buffer.Bind();
    EXPECT_EQ(GetInteger(binding), id);
    buffer.Unbind();
    EXPECT_EQ(GetInteger(binding), id);
    buffer.Unbind();
    EXPECT_EQ(GetInteger(binding), 0);

    // An extra Unbind must not clear someone else's binding of the target.
    Buffer other(target);
    other.Bind();
    // The count is already 0 here. It must neither touch GL, where the other buffer is now bound,
    // nor fall to -1.
    buffer.Unbind();
    EXPECT_EQ(GetInteger(binding), static_cast<GLint>(other.GetId()));
    EXPECT_EQ(buffer.GetBindCount(), 0);
    other.Unbind();
}

// The element array case relies on the scratch vertex array from SetUp, since that binding is part
// of vertex array state.
INSTANTIATE_TEST_SUITE_P(
    Targets, BufferBindTest,
    ::testing::Values(TargetCase{GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING},
                      TargetCase{GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING},
                      TargetCase{GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING},
                      TargetCase{GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING}));

TEST_F(GlObjectsTest, BindBaseCountsLikeBindAndUnbindKeepsIndexedBinding)
{
    Buffer buffer(GL_UNIFORM_BUFFER);
    const auto id = static_cast<GLint>(buffer.GetId());
    // glBindBufferBase sets both the indexed slot and the general binding of the target. The count
    // therefore goes 1 here, 2 after Bind, then 1 and 0 through the two Unbinds.
    buffer.BindBase(0);
    buffer.Bind();
    buffer.Unbind();
    EXPECT_EQ(GetInteger(GL_UNIFORM_BUFFER_BINDING), id);
    buffer.Unbind();
    EXPECT_EQ(GetInteger(GL_UNIFORM_BUFFER_BINDING), 0);
    GLint indexed = -1;
    // The indexed slot is separate state: clearing the general binding leaves slot 0 pointing at
    // the buffer, which is what a uniform block reads from.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &indexed);
    EXPECT_EQ(indexed, id);
}

// GL has the buffer bound, but the object's own count is 0: the operations must skip.
TEST_F(GlObjectsTest, BufferDataOperationsDoNothingWhileUnbound)
{
    Buffer buffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.GetId());

    const std::array<float, 4> data{1, 2, 3, 4};
    // Had this upload gone through, the size below would be 16 bytes. A buffer without storage
    // reports 0.
    buffer.SetData(data.data(), data.size(), GL_STATIC_DRAW);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER), 0);

    // Real storage, made by raw GL, so that mapping would succeed if it were attempted. The null
    // results then come from the wrapper's own check and not from a GL failure.
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    EXPECT_EQ(buffer.Map(GL_WRITE_ONLY), nullptr);
    EXPECT_EQ(buffer.MapRange<float>(0, 4, GL_MAP_WRITE_BIT), nullptr);
    GLint mapped = -1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    EXPECT_EQ(mapped, GL_FALSE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A Vec3 takes 12 bytes, so 5 of them give 60; a Mat4 takes 64, so 3 give 192; 7 single bytes give
// 7. With a null pointer the element type can't be deduced and must be written out, and GL
// allocates without copying.
TEST_F(GlObjectsTest, BufferSizesAreElementCountTimesElementSize)
{
    Buffer buffer(GL_ARRAY_BUFFER);
    buffer.Bind();
    const std::array<Vec3, 5> vertices{};
    buffer.SetData(vertices.data(), vertices.size(), GL_STATIC_DRAW);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER), 60);
    buffer.SetData<Mat4>(nullptr, 3, GL_DYNAMIC_DRAW);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER), 192);
    buffer.SetData<uint8_t>(nullptr, 7, GL_STREAM_DRAW);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER), 7);
    buffer.Unbind();
}

TEST_F(GlObjectsTest, MappedWritesReachTheBuffer)
{
    Buffer buffer(GL_ARRAY_BUFFER);
    buffer.Bind();
    const std::array<float, 8> initial{1, 2, 3, 4, 5, 6, 7, 8};
    buffer.SetData(initial.data(), initial.size(), GL_DYNAMIC_DRAW);

    auto* whole = static_cast<float*>(buffer.Map(GL_WRITE_ONLY));
    ASSERT_NE(whole, nullptr);
    whole[0] = 10.0f;
    // GL refuses to map a buffer that is already mapped, so the first mapping has to end before
    // MapRange.
    buffer.Unmap();

    // Offset in bytes, size in elements: floats 2 and 3.
    auto* range = static_cast<float*>(buffer.MapRange<float>(8, 2, GL_MAP_WRITE_BIT));
    ASSERT_NE(range, nullptr);
    range[0] = 30.0f;
    range[1] = 40.0f;
    buffer.Unmap();

    // Neither mapping asked GL to discard old content, so the elements not written, such as 2 at
    // index 1 and 5 at index 4, must survive.
    std::array<float, 8> read{};
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(read), read.data());
    EXPECT_EQ(read, (std::array<float, 8>{10, 2, 30, 40, 5, 6, 7, 8}));
    buffer.Unbind();
}

// Unlike Map and SetData, Unmap isn't held back by a bind count of 0.
TEST_F(GlObjectsTest, UnmapWorksWhileUnbound)
{
    Buffer buffer(GL_ARRAY_BUFFER);
    buffer.Bind();
    buffer.SetData<uint8_t>(nullptr, 16, GL_STATIC_DRAW);
    ASSERT_NE(buffer.Map(GL_WRITE_ONLY), nullptr);
    // The mapping belongs to the buffer object and not to the binding, so the buffer stays mapped
    // after this.
    buffer.Unbind();

    // glUnmapBuffer acts on whatever is bound to the target. Binding by raw GL gives it the right
    // buffer while the wrapper's count stays at 0.
    glBindBuffer(GL_ARRAY_BUFFER, buffer.GetId());
    buffer.Unmap();
    GLint mapped = -1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    EXPECT_EQ(mapped, GL_FALSE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Both attributes feed an output, so the linker keeps them active and they have locations to look
// up.
const char* const AttributeVertexSource =
    "#version 330 core\n"
    "in vec3 attrPosition;\n"
    "in vec4 attrColor;\n"
    "out vec4 color;\n"
    "void main() { color = attrColor; gl_Position = vec4(attrPosition, 1.0); }\n";
const char* const AttributeFragmentSource = "#version 330 core\n"
                                            "in vec4 color;\n"
                                            "out vec4 fragColor;\n"
                                            "void main() { fragColor = color; }\n";

// Returned as a shared pointer because VertexArrays shares ownership of its program.
std::shared_ptr<Program> MakeAttributeProgram()
{
    auto program = std::make_shared<Program>();
    program->LoadShaderFromSource(GL_VERTEX_SHADER, AttributeVertexSource);
    program->LoadShaderFromSource(GL_FRAGMENT_SHADER, AttributeFragmentSource);
    program->Link();
    return program;
}

// Reads from the vertex array that is current in GL, so the caller must have the right one bound.
GLint AttributeParameter(GLuint location, GLenum name)
{
    GLint value = -1;
    glGetVertexAttribiv(location, name, &value);
    return value;
}

TEST_F(GlObjectsTest, VertexArraysStayBoundUntilOutermostUnbind)
{
    VertexArrays arrays(MakeAttributeProgram());
    const auto id = static_cast<GLint>(arrays.GetId());
    arrays.Bind();
    arrays.Bind();
    arrays.Unbind();
    EXPECT_EQ(GetInteger(GL_VERTEX_ARRAY_BINDING), id);
    arrays.Unbind();
    EXPECT_EQ(GetInteger(GL_VERTEX_ARRAY_BINDING), 0);
    // With the count at 0 and the scratch array current, one more Unbind must not replace it with
    // 0.
    glBindVertexArray(scratchArrays);
    arrays.Unbind();
    EXPECT_EQ(GetInteger(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(scratchArrays));
}

TEST_F(GlObjectsTest, SetAttributeDoesNothingWhileUnbound)
{
    auto program = MakeAttributeProgram();
    VertexArrays arrays(program);
    Buffer buffer(GL_ARRAY_BUFFER);
    const auto location = static_cast<GLuint>(program->GetAttributeLocation("attrPosition"));

    // Only the vertex array's count is missing: GL has it current and the buffer is properly
    // bound. An attribute call that slipped through would take effect and show up below.
    glBindVertexArray(arrays.GetId());
    buffer.Bind();
    arrays.SetAttribute<Vec3>("attrPosition", false, 12, 0);
    arrays.SetAttribute(location, 3, GL_FLOAT, false, 12, 0);
    // A new vertex array starts with its attributes disabled and without a buffer, so these are
    // the untouched defaults.
    EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
    EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), 0);
    buffer.Unbind();
}

TEST_F(GlObjectsTest, SetAttributeByNameTakesTypeAndCountFromTraits)
{
    auto program = MakeAttributeProgram();
    VertexArrays arrays(program);
    Buffer buffer(GL_ARRAY_BUFFER);
    arrays.Bind();
    buffer.Bind();
    // One interleaved vertex of 28 bytes: 12 for the position, then 16 for the colour, which
    // therefore starts at offset 12.
    arrays.SetAttribute<Vec3>("attrPosition", false, 28, 0);
    arrays.SetAttribute<Vec4>("attrColor", true, 28, 12);
    // The attribute recorded its buffer when it was set, so dropping the GL_ARRAY_BUFFER binding
    // first must not change the buffer name read below.
    buffer.Unbind();

    struct Expected
    {
        const char* name;
        GLint size;
        GLint normalized;
        uintptr_t offset;
    };
    for (const Expected& e :
         {Expected{"attrPosition", 3, GL_FALSE, 0}, Expected{"attrColor", 4, GL_TRUE, 12}})
    {
        SCOPED_TRACE(e.name);
        const auto location = static_cast<GLuint>(program->GetAttributeLocation(e.name));
        EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
        EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_SIZE), e.size);
        EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT);
        EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), e.normalized);
        EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 28);
        EXPECT_EQ(AttributeParameter(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING),
                  static_cast<GLint>(buffer.GetId()));
        void* pointer = nullptr;
        // GL hands the byte offset back in the form of a pointer, hence the cast before comparing.
        glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), e.offset);
    }
    arrays.Unbind();
}

TEST_F(GlObjectsTest, VertexArraysKeepTheirProgramAlive)
{
    auto program = MakeAttributeProgram();
    const GLuint programId = program->GetId();
    auto arrays = std::make_shared<VertexArrays>(program);
    // Drops the test's own reference; the one held by the vertex arrays is now the last.
    program.reset();
    EXPECT_TRUE(glIsProgram(programId));
    arrays.reset();
    EXPECT_FALSE(glIsProgram(programId));
}

class TextureTest : public GlObjectsTest
{
protected:
    // Width of level 0 of the texture bound on the active unit: 0 means no storage was allocated,
    // -1 that the query failed.
    static GLint LevelWidth()
    {
        GLint width = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        return width;
    }
    static GLint LevelHeight()
    {
        GLint height = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        return height;
    }
};

TEST_F(TextureTest, StaysBoundUntilOutermostUnbindOnTheChosenUnit)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 4, 4);
    const auto id = static_cast<GLint>(texture.GetId());
    texture.Bind(2);
    EXPECT_EQ(GetInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    texture.Bind(2);
    // The count drops from 2 to 1. The binding query reports the active unit, which is still 2.
    texture.Unbind();
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), id);
    texture.Unbind();
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(GetInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    // Unbind leaves unit 2 active, so the default is restored by hand.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(TextureTest, DataOperationsDoNothingWhileUnbound)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 2, 2);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.GetId());

    texture.SetImage(0, GL_UNSIGNED_BYTE, nullptr, GL_RGBA, 0);
    // Constructing the texture records its size without allocating, so the width stays 0 as long
    // as SetImage is skipped.
    EXPECT_EQ(LevelWidth(), 0);
    texture.SetParameter(GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GLint filter = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    // This is GL's initial minification filter, so the value passed to SetParameter never arrived.
    EXPECT_EQ(filter, GL_NEAREST_MIPMAP_LINEAR);

    const std::array<uint8_t, 16> zeros{};
    // Known content put there by raw GL. If either SetSubImage overload got through, the bytes
    // read back would be 255.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
    std::array<uint8_t, 16> ones;
    ones.fill(255);
    texture.SetSubImage(0, GL_UNSIGNED_BYTE, ones.data(), GL_RGBA, 0, 0);
    texture.SetSubImage(0, ones.data(), GL_RGBA, 0, 0);
    std::array<uint8_t, 16> read{};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(read, zeros);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(TextureTest, UploadsCoverTheWholeTexture)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 2, 2);
    texture.Bind(0);
    // No size is passed: the 2 by 2 comes from the constructor. The null pointer allocates storage
    // without filling it.
    texture.SetImage(0, GL_UNSIGNED_BYTE, nullptr, GL_BGRA, 0);
    EXPECT_EQ(LevelWidth(), 2);
    EXPECT_EQ(LevelHeight(), 2);
    // 2 x 2 pixels of 4 bytes make 16. Every byte differs, so swapped channels or rows would show.
    const std::array<uint8_t, 16> pixels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    texture.SetSubImage(0, pixels.data(), GL_RGBA, 0, 0);
    std::array<uint8_t, 16> read{};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(read, pixels);
    texture.Unbind();
}

TEST_F(TextureTest, ResizeToTheSameSizeMakesNoGlCall)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 8, 4);
    Texture other(GL_TEXTURE_2D, GL_RGBA8, 1, 1);
    other.Bind(3);
    texture.Resize(8, 4);
    // A call would have switched to unit 0, bound the texture there and given it storage.
    EXPECT_EQ(GetInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), static_cast<GLint>(other.GetId()));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.GetId());
    EXPECT_EQ(LevelWidth(), 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Binding and unbinding textures affects the active unit, so unit 3 has to be selected again
    // to release the other texture.
    glActiveTexture(GL_TEXTURE3);
    other.Unbind();
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(TextureTest, ResizeAllocatesTheNewSizeAndRestoresTheBinding)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 8, 4);
    texture.Resize(16, 32);
    EXPECT_EQ(texture.GetWidth(), 16);
    EXPECT_EQ(texture.GetHeight(), 32);
    // The texture wasn't bound before the call, so Resize must also undo the binding it needed for
    // allocating.
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), 0);
    glBindTexture(GL_TEXTURE_2D, texture.GetId());
    EXPECT_EQ(LevelWidth(), 16);
    EXPECT_EQ(LevelHeight(), 32);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Bound before the call: still bound after it.
    texture.Bind(0);
    texture.Resize(4, 4);
    // The count is 1 before and after, so the single Unbind below is still enough.
    EXPECT_EQ(texture.GetBindCount(), 1);
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture.GetId()));
    EXPECT_EQ(LevelWidth(), 4);
    texture.Unbind();
}

TEST_F(TextureTest, PixelBufferIsCreatedOnlyWhileBoundAndThenReused)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 2, 2);
    GLuint before = 0;
    glGenBuffers(1, &before);
    EXPECT_EQ(texture.GetPixelBuffer(), nullptr);
    GLuint after = 0;
    glGenBuffers(1, &after);
    // No buffer name was taken in between.
    EXPECT_EQ(after, before + 1);
    // Both names are held until the comparison is done; freeing the first one earlier could let GL
    // hand it out again.
    glDeleteBuffers(1, &before);
    glDeleteBuffers(1, &after);

    texture.Bind(0);
    const std::shared_ptr<Buffer> first = texture.GetPixelBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTarget(), static_cast<uint32_t>(GL_PIXEL_UNPACK_BUFFER));
    EXPECT_EQ(texture.GetPixelBuffer(), first);
    texture.Unbind();
    // The buffer still exists, as the local pointer holds it, but the getter yields null whenever
    // the texture is unbound.
    EXPECT_EQ(texture.GetPixelBuffer(), nullptr);
}

// The path the text overlay takes: pixels written into the mapped unpack buffer, then
// one SetSubImage at offset 0.
TEST_F(TextureTest, SubImageFromPixelBufferUploadsItsContent)
{
    Texture texture(GL_TEXTURE_2D, GL_RGBA8, 2, 2);
    texture.Bind(0);
    // Must come before the unpack buffer is bound. Without one, null means allocate only; with
    // one, it would mean offset 0 into that buffer.
    texture.SetImage(0, GL_UNSIGNED_BYTE, nullptr, GL_BGRA, 0);
    std::shared_ptr<Buffer> pixels = texture.GetPixelBuffer();
    pixels->Bind();
    pixels->SetData<uint8_t>(nullptr, 16, GL_STREAM_DRAW);
    auto* mapped = static_cast<uint8_t*>(pixels->Map(GL_WRITE_ONLY));
    ASSERT_NE(mapped, nullptr);
    const std::array<uint8_t, 16> bgra{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    std::memcpy(mapped, bgra.data(), bgra.size());
    // GL rejects an upload from a buffer that is still mapped.
    pixels->Unmap();
    // The unpack buffer is bound now, so the null pointer is read as byte offset 0 and the 16
    // bytes come from there.
    texture.SetSubImage(0, nullptr, GL_BGRA, 0, 0);
    pixels->Unbind();

    std::array<uint8_t, 16> read{};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(read, bgra);
    texture.Unbind();
}

TEST_F(TextureTest, DestructionDeletesTextureAndItsPixelBuffer)
{
    auto texture = std::make_shared<Texture>(GL_TEXTURE_2D, GL_RGBA8, 2, 2);
    texture->Bind(0);
    std::shared_ptr<Buffer> pixels = texture->GetPixelBuffer();
    pixels->Bind(); // a name becomes a buffer object only once bound
    pixels->Unbind();
    const GLuint bufferId = pixels->GetId();
    // Leaves the texture as the buffer's last owner, so that destroying the texture can delete it.
    pixels.reset();
    const GLuint textureId = texture->GetId();
    texture->Unbind();
    texture.reset();
    EXPECT_FALSE(glIsTexture(textureId));
    EXPECT_FALSE(glIsBuffer(bufferId));
}

} // namespace
} // namespace Tmpl
