// TextBatch with a real context: the canvas reaches the texture through the pixel-unpack
// buffer, the GL state is restored, drawn text shows up in the framebuffer's top-left, and
// the backdrop darkens the scene under the text block and nowhere else.
#include <algorithm>
#include <cmath>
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

// A bright scene under the overlay: inside the text's bounds and margin it is dimmed by the
// backdrop (or lit by the text), outside it stays exactly as cleared.
TEST_F(TextBatchRenderTest, BackdropDimsTheSceneUnderTheTextBlockOnly)
{
    auto backdrop = std::make_shared<Quad>(QuadColor::TextureColor);
    TextBatch framed(loader, CanvasSize, CanvasSize, quad, backdrop);
    glViewport(0, 0, Width, Height);
    // The program's own depth state: the text quad lies in the backdrop's plane.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    framed.SetText("Update: 0.412 ms\nRender (GPU): 0.087 ms");
    const Mat4 projection =
        Orthographic(0.0f, static_cast<float>(Width), static_cast<float>(Height), 0.0f, -1.0f, 1.0f);
    framed.Draw(projection, 5.0f, 5.0f);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<uint8_t> rgba = ReadTopLeft(Width, Height);

    const TextBounds bounds = framed.GetBounds();
    const float ascender = loader->GetAscender();
    const float m = TextBatch::BackdropMargin;
    const float left = 5.0f + bounds.left - m;
    const float right = 5.0f + bounds.right + m;
    const float top = 5.0f - ascender + bounds.top - m;
    const float bottom = 5.0f - ascender + bounds.bottom + m;
    // Yellow at (1 - 160/255) where no glyph adds light.
    const int dimmed = 255 - (255 * TextBatch::BackdropAlpha + 127) / 255;
    size_t inside = 0;
    size_t dim = 0;
    size_t text = 0;
    for (int row = 0; row < Height; ++row)
        for (int column = 0; column < Width; ++column)
        {
            const uint8_t* p = &rgba[(static_cast<size_t>(row) * Width + column) * 4];
            const float x = static_cast<float>(column) + 0.5f;
            const float y = static_cast<float>(row) + 0.5f;
            const bool edge = std::abs(x - left) < 1.0f || std::abs(x - right) < 1.0f ||
                              std::abs(y - top) < 1.0f || std::abs(y - bottom) < 1.0f;
            if (edge)
                continue;
            if (x > left && x < right && y > top && y < bottom)
            {
                ++inside;
                ASSERT_FALSE(p[0] == 255 && p[1] == 255 && p[2] == 0)
                    << "undimmed at " << column << ", " << row;
                dim += std::abs(p[0] - dimmed) <= 2 && p[2] == 0 ? 1 : 0;
                // White text over the dimmed yellow: the only pixels with blue in them.
                text += p[2] > 128 ? 1 : 0;
            }
            else
            {
                ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 0)
                    << "changed at " << column << ", " << row;
            }
        }
    EXPECT_GT(inside, 2000u);
    // Most of a text block is space between the glyphs.
    EXPECT_GT(dim, inside / 2);
    EXPECT_GT(text, 100u) << "no text over the backdrop";
    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(GetInteger(GL_DEPTH_WRITEMASK), GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
}

} // namespace
} // namespace Tmpl
