// FrameGraph with a real context: the canvas reaches the quad's texture, and the drawn graph
// shows each design's colour where its sample lies, blended over the scene.
#include <vector>

#include "GlContext.h"
#include "graphics/FrameGraph.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"

namespace Tmpl
{
namespace
{

class FrameGraphRenderTest : public GlTest
{
};

TEST_F(FrameGraphRenderTest, DrawnGraphShowsTheDesignColoursWhereTheSamplesLie)
{
    // The plot's first 40 columns and its full height fit the test's window.
    ASSERT_GE(Height, FrameGraph::Height);
    auto quad = std::make_shared<Quad>(QuadColor::TextureColor);
    FrameGraph graph(nullptr, quad);
    for (int k = 0; k < 40; ++k)
        graph.Add({.microseconds = 300, .logic = k < 20 ? LogicType::DataOriented : LogicType::Pruned});
    graph.Refresh();

    std::vector<uint8_t> texels(graph.GetCanvas().size());
    glBindTexture(GL_TEXTURE_2D, quad->GetTexture()->GetId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(texels == graph.GetCanvas());

    glViewport(0, 0, Width, Height);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const Mat4 projection =
        Orthographic(0.0f, static_cast<float>(Width), static_cast<float>(Height), 0.0f, -1.0f, 1.0f);
    graph.Draw(projection, 0.0f, 0.0f);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The pixel under sample k's line, in window rows from the top.
    const auto pixel = [&](int k)
    {
        const int column = FrameGraph::PlotLeft + k * FrameGraph::ColumnWidth;
        const int row = FrameGraph::RowOf(300, graph.GetAxis());
        uint8_t rgba[4] = {};
        glReadPixels(column, Height - 1 - row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return std::vector<uint8_t>(rgba, rgba + 3);
    };
    // Opaque lines: the design's own colour, as the canvas holds it in BGRA.
    const uint8_t* dod = FrameGraph::ColorOf(LogicType::DataOriented);
    const uint8_t* pruned = FrameGraph::ColorOf(LogicType::Pruned);
    EXPECT_EQ(pixel(10), (std::vector<uint8_t>{dod[2], dod[1], dod[0]}));
    EXPECT_EQ(pixel(30), (std::vector<uint8_t>{pruned[2], pruned[1], pruned[0]}));
    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), 0);
}

} // namespace
} // namespace Tmpl
