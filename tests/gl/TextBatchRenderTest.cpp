// TextBatch with a real context: the canvas reaches the texture through the pixel-unpack
// buffer, the GL state is restored, and drawn text shows up in the framebuffer's top-left.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "GlContext.h"
#include "OverlayText.h"
#include "graphics/Buffer.h"
#include "graphics/FreeTypeLoader.h"
#include "graphics/Program.h"
#include "graphics/Quad.h"
#include "graphics/TextBatch.h"
#include "graphics/Texture.h"
#include "logic/Settings.h"

namespace Tmpl
{
namespace
{

constexpr const char* FontPath = "media/fonts/Roboto/Roboto-Black.ttf";
constexpr int32_t CanvasSize = 512;

// Stands in for the driver's glMapBufferRange when a mapping is to fail.
void* APIENTRY RefuseMapping(GLenum, GLintptr, GLsizeiptr, GLbitfield)
{
    return nullptr;
}

std::vector<uint8_t> ReadTexture(const Texture& texture)
{
    std::vector<uint8_t> texels(static_cast<size_t>(texture.GetWidth()) * texture.GetHeight() * 4);
    glBindTexture(GL_TEXTURE_2D, texture.GetId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

class TextBatchRenderTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped())
            return;
        if (!std::filesystem::exists(FontPath))
            GTEST_SKIP() << FontPath << " is missing in " << std::filesystem::current_path();
        ASSERT_TRUE(loader->LoadFont(FontPath, 12.0f));
        loader->PreloadGlyphs(0, 255);
        quad = std::make_shared<Quad>();
        batch = std::make_unique<TextBatch>(loader, CanvasSize, CanvasSize, quad);
    }

    void TearDown() override
    {
        batch.reset();
        quad.reset();
    }

    // RGBA of the framebuffer's top-left block, rows from the top.
    static std::vector<uint8_t> ReadTopLeft(int width, int height)
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, Height - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint8_t> flipped(rgba.size());
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        for (int row = 0; row < height; ++row)
            std::copy_n(rgba.begin() + static_cast<ptrdiff_t>((height - 1 - row) * rowBytes), rowBytes,
                        flipped.begin() + static_cast<ptrdiff_t>(row * rowBytes));
        return flipped;
    }

    std::shared_ptr<FreeTypeLoader> loader = std::make_shared<FreeTypeLoader>();
    std::shared_ptr<Quad> quad;
    std::unique_ptr<TextBatch> batch;
};

TEST_F(TextBatchRenderTest, ProgramHasTheInterfaceTheQuadUses)
{
    const std::shared_ptr<Program>& program = quad->GetProgram();
    GLint linked = 0;
    glGetProgramiv(program->GetId(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_GE(program->GetAttributeLocation("attrPosition"), 0);
    EXPECT_GE(program->GetAttributeLocation("attrTextureCoordinate"), 0);
    EXPECT_GE(program->GetUniformLocation("texDiffuse"), 0);
    EXPECT_NE(program->GetUniformBlockIndex("vertexUniforms"), GL_INVALID_INDEX);
    EXPECT_EQ(program->GetFragDataLocation("Color"), 0);
}

TEST_F(TextBatchRenderTest, UploadPutsTheCanvasIntoTheTextureAndRestoresState)
{
    batch->SetText("Voxels: 12345\nCulled: 6 (0.05%)");
    const std::shared_ptr<Texture>& texture = quad->GetTexture();
    EXPECT_EQ(texture->GetWidth(), CanvasSize);
    EXPECT_EQ(texture->GetHeight(), CanvasSize);
    EXPECT_EQ(texture->GetBindCount(), 0);
    EXPECT_EQ(GetInteger(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(GetInteger(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), 0);

    const std::vector<uint8_t> texels = ReadTexture(*texture);
    EXPECT_TRUE(texels == batch->GetCanvas());
    EXPECT_TRUE(std::any_of(texels.begin(), texels.end(), [](uint8_t b) { return b != 0; }));

    texture->Bind(0);
    const std::shared_ptr<Buffer> pixelBuffer = texture->GetPixelBuffer();
    texture->Unbind();
    ASSERT_NE(pixelBuffer, nullptr);
    pixelBuffer->Bind();
    GLint size = 0;
    glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_SIZE, &size);
    pixelBuffer->Unbind();
    EXPECT_EQ(size, CanvasSize * CanvasSize * 4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The re-allocated unpack buffer holds no canvas when it cannot be mapped: the texture
// keeps the last text instead of being overwritten from it.
TEST_F(TextBatchRenderTest, FailedMappingLeavesTheTextureAsItWas)
{
    batch->SetText("Voxels: 12345");
    const std::vector<uint8_t> before = ReadTexture(*quad->GetTexture());
    ASSERT_TRUE(before == batch->GetCanvas());

    const PFNGLMAPBUFFERRANGEPROC driverMapping = glMapBufferRange;
    glMapBufferRange = RefuseMapping;
    batch->SetText("Culled: 6 (0.05%)");
    glMapBufferRange = driverMapping;

    EXPECT_TRUE(ReadTexture(*quad->GetTexture()) == before);
    EXPECT_FALSE(before == batch->GetCanvas());
    EXPECT_EQ(GetInteger(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
    EXPECT_EQ(GetInteger(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(quad->GetTexture()->GetBindCount(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    batch->SetText("Culled: 6 (0.05%)");
    EXPECT_TRUE(ReadTexture(*quad->GetTexture()) == batch->GetCanvas());
}

// The overlay's own text, projection and position: white text in the top-left corner.
TEST_F(TextBatchRenderTest, DrawnTextAppearsInTheTopLeftCorner)
{
    glViewport(0, 0, Width, Height);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    OverlayText overlay;
    overlay.Build(Settings{}, OverlayStatus{});
    batch->SetText(overlay.GetText().c_str());
    const Mat4 projection =
        Orthographic(0.0f, static_cast<float>(Width), static_cast<float>(Height), 0.0f, -1.0f, 1.0f);
    batch->Draw(projection, 5.0f, 5.0f);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const int blockWidth = 200;
    const int blockHeight = 60;
    const std::vector<uint8_t> rgba = ReadTopLeft(blockWidth, blockHeight);
    size_t lit = 0;
    for (int row = 0; row < blockHeight; ++row)
        for (int column = 0; column < blockWidth; ++column)
        {
            const uint8_t* p = &rgba[(static_cast<size_t>(row) * blockWidth + column) * 4];
            // White text blended over black: grey levels only.
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << row << ", " << column;
            lit += p[0] > 128 ? 1 : 0;
            // The block starts 5 pixels in: the left margin stays as cleared.
            if (column < 5)
            {
                ASSERT_EQ(p[0], 0) << row << ", " << column;
            }
        }
    EXPECT_GT(lit, 100u);

    // Seven lines of 19 pixels from row 5: the bottom of the window stays clear.
    std::vector<uint8_t> bottom(static_cast<size_t>(Width) * 40 * 4);
    glReadPixels(0, 0, Width, 40, GL_RGBA, GL_UNSIGNED_BYTE, bottom.data());
    size_t bottomLit = 0;
    for (size_t i = 0; i < bottom.size(); i += 4)
        bottomLit += bottom[i] != 0 ? 1 : 0;
    EXPECT_EQ(bottomLit, 0u);

    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(GetInteger(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
}

} // namespace
} // namespace Tmpl
