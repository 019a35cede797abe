// The voxel renderer and the light sphere drawing small known scenes into the hidden
// window's default framebuffer, read back with glReadPixels.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "GlContext.h"
#include "graphics/Buffer.h"
#include "graphics/Program.h"
#include "graphics/Renderer.h"
#include "graphics/Sphere.h"
#include "logic/Logic.h"
#include "logic/Settings.h"
#include "logic/ood/LogicOOP.h"

namespace Tmpl
{
namespace
{

// Writes a fixed list of points and counts how often it was asked to.
class FixedLogic : public Logic
{
public:
    explicit FixedLogic(std::vector<VoxelVertex> points) : points(std::move(points)) {}
    bool Initialize(const Settings&, const std::vector<Voxel>&) override { return true; }
    uint64_t Update(const Settings&, const Vec3&) override { return 0; }
    // Copies the whole list to destination with no bounds check, so the mapped buffer must have
    // room for it. The count goes up first, so a call with an empty list is counted too.
    uint64_t FillVertices(const Settings&, void* destination) override
    {
        ++fillCalls;
        std::copy(points.begin(), points.end(), static_cast<VoxelVertex*>(destination));
        return points.size();
    }

    std::vector<VoxelVertex> points;
    int fillCalls = 0;
};

struct Pixel
{
    // Stored as int, not as bytes, so that a failed check prints numbers rather than characters.
    int r, g, b;
};

const Vec3 Red{1, 0, 0};
const Vec3 Green{0, 1, 0};
const Vec3 Blue{0, 0, 1};
const Vec3 White{1, 1, 1};

// Holds one renderer, one settings object and one camera matrix for a test. Draw uses settings and
// viewProjection as they are at the call, and At projects with the current viewProjection, so
// change either before drawing and read pixels before moving the camera again.
class RendererTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip raised in the base SetUp returns from that function alone; without this check the
        // GL calls below would run in a skipped test.
        if (IsSkipped())
            return;
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        renderer = std::make_shared<Renderer>();
        ASSERT_TRUE(renderer->Initialize());
        LookFrom(Vec3{0, 0, 500}, Vec3{0, 1, 0});
    }

    // Aims the camera at the origin from eye. The first argument of Perspective is pi/2, and up
    // must not be parallel to the line of sight.
    void LookFrom(const Vec3& eye, const Vec3& up)
    {
        viewProjection = Perspective(1.5707964f, Width, Height, 0.1f, 10000.0f) * LookAt(eye, Vec3{}, up);
    }

    static void Clear()
    {
        glViewport(0, 0, Width, Height);
        const float black[4] = {0, 0, 0, 1};
        const float depth = 1.0f;
        // glClearBufferfv takes its values directly, so a glClearColor or glClearDepth left by
        // another test has no effect. Depth 1 is the far end, which GL_LESS needs for the first
        // fragment to pass.
        glClearBufferfv(GL_COLOR, 0, black);
        glClearBufferfv(GL_DEPTH, 0, &depth);
    }

    // Clears, renders one frame from a fresh FixedLogic and waits for it to finish. Whatever else
    // belongs in the picture has to be drawn after this call, because of the clear.
    void Draw(std::vector<VoxelVertex> points)
    {
        Clear();
        renderer->Render(std::make_shared<FixedLogic>(std::move(points)), settings, viewProjection);
        glFinish();
    }

    // The framebuffer pixel where a world point projects.
    Pixel At(const Vec3& world) const
    {
        // Dividing by w gives -1 to 1, which is scaled to 0 to Width or Height: the origin has x =
        // 0, so it reads column Width / 2. glReadPixels counts rows from the bottom, so y needs no
        // flip. The point must lie in view, as nothing is clamped.
        const Vec4 clip = viewProjection * Vec4{world.x, world.y, world.z, 1.0f};
        const int x = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * Width);
        const int y = static_cast<int>((clip.y / clip.w * 0.5f + 0.5f) * Height);
        return Read(x, y);
    }

    static Pixel Read(int x, int y)
    {
        std::array<uint8_t, 4> rgba{};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return {rgba[0], rgba[1], rgba[2]};
    }

    // Checks which channels are lit, not how strongly, because faces are shaded: white on the
    // darkest face, 0.4, still gives about 102, well over 60.
    static void ExpectHue(const Pixel& p, const Vec3& color)
    {
        const int channels[3] = {p.r, p.g, p.b};
        const float wanted[3] = {color.x, color.y, color.z};
        for (int c = 0; c < 3; ++c)
            if (wanted[c] > 0)
                EXPECT_GT(channels[c], 60) << "channel " << c;
            else
                EXPECT_LT(channels[c], 8) << "channel " << c;
    }

    static void ExpectBlack(const Pixel& p)
    {
        EXPECT_LT(p.r + p.g + p.b, 4) << p.r << " " << p.g << " " << p.b;
    }

    std::shared_ptr<Renderer> renderer;
    Settings settings;
    Mat4 viewProjection;
};

TEST_F(RendererTest, CubesAppearWhereVoxelsProjectAndNowhereElse)
{
    Draw({{{-150, 0, 0}, Blue}, {{150, 60, 0}, Red}});
    ExpectHue(At({-150, 0, 0}), Blue);
    ExpectHue(At({150, 60, 0}), Red);
    ExpectBlack(At({0, 0, 0}));
    // Blue's x with red's y: a cube here would mean that coordinates of different voxels were
    // mixed.
    ExpectBlack(At({-150, 60, 0}));
    ExpectBlack(Read(0, 0));
    ExpectBlack(Read(Width - 1, Height - 1));
}

// Each eye on an axis sees the one face turned to it; a face wound the wrong way would be
// culled and show the one behind it instead, in another shade.
TEST_F(RendererTest, OuterFacesSurviveCullingShadedByDirection)
{
    struct View
    {
        Vec3 eye;
        Vec3 up;
        float shade;
    };
    // Eyes on the y axis take an up vector along z, since y would be parallel to their line of
    // sight.
    const View views[] = {
        {{0, 500, 0}, {0, 0, -1}, 1.0f}, {{500, 0, 0}, {0, 1, 0}, 0.85f}, {{0, 0, 500}, {0, 1, 0}, 0.7f},
        {{-500, 0, 0}, {0, 1, 0}, 0.6f}, {{0, 0, -500}, {0, 1, 0}, 0.5f}, {{0, -500, 0}, {0, 0, 1}, 0.4f},
    };
    for (const View& view : views)
    {
        SCOPED_TRACE(testing::Message() << view.eye.x << " " << view.eye.y << " " << view.eye.z);
        LookFrom(view.eye, view.up);
        Draw({{{0, 0, 0}, White}});
        // The origin is inside the cube, but the ray from the eye to it meets the middle of the
        // facing side first, so this reads that face.
        const Pixel p = At({0, 0, 0});
        // For example 0.85 gives 216.75 + 0.5, cut to 217. Neighbouring shades differ by at least
        // 0.1, about 25 levels, so a tolerance of 2 cannot take one face for another.
        const int expected = static_cast<int>(view.shade * 255.0f + 0.5f);
        EXPECT_NEAR(p.r, expected, 2);
        EXPECT_NEAR(p.g, expected, 2);
        EXPECT_NEAR(p.b, expected, 2);
    }
}

TEST_F(RendererTest, HalfSizeFromSettingsSetsTheCubeSize)
{
    // Just outside a cube of half size 20, on the front face of one of half size 40.
    const Vec3 probe{30, 0, 40};
    // The ray from z = 500 through the probe is already about 31 units off the axis at z = 20 and
    // moves further out behind it, so it misses the smaller cube entirely.
    Draw({{{0, 0, 0}, White}});
    ExpectBlack(At(probe));
    settings.voxelHalfSize = 40.0f;
    Draw({{{0, 0, 0}, White}});
    ExpectHue(At(probe), White);
}

// The real logic: seen from the light at +x, the voxel at the origin hides behind the one at x = 100.
TEST_F(RendererTest, CulledStateDisplayShowsRedAndGreen)
{
    auto logic = std::make_shared<LogicOOP>();
    const std::vector<Voxel> scene{{{100, 0, 0}, Blue}, {{0, 0, 0}, Blue}};
    settings.culling = true;
    ASSERT_TRUE(logic->Initialize(settings, scene));
    // The camera looks along z and sees both voxels side by side, so any difference between them
    // below comes from this culling result and not from one covering the other.
    ASSERT_EQ(logic->Update(settings, Vec3{500, 0, 0}), 1u);

    settings.showCulledState = true;
    Clear();
    renderer->Render(logic, settings, viewProjection);
    ExpectHue(At({100, 0, 0}), Green);
    ExpectHue(At({0, 0, 0}), Red);

    // No second Update: the same culling result must serve both display modes, with the flag
    // taking effect at the next Render.
    settings.showCulledState = false;
    Clear();
    renderer->Render(logic, settings, viewProjection);
    ExpectHue(At({100, 0, 0}), Blue);
    ExpectBlack(At({0, 0, 0}));
}

TEST_F(RendererTest, YellowSphereAppearsAtTheLight)
{
    Sphere sphere;
    sphere.Generate(20, 20);
    const Vec3 light{120, 80, 0};
    // Comes before the sphere because Draw clears the framebuffer.
    Draw({{{-150, 0, 0}, Blue}});
    sphere.Draw(viewProjection, light, 15.0f, Vec3{1, 1, 0});
    glFinish();
    const Pixel p = At(light);
    // Exact values, unlike the cubes: the sphere's colour must arrive unshaded.
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 255);
    EXPECT_EQ(p.b, 0);
    // Radius 15: nothing 25 units to the side.
    ExpectBlack(At({light.x + 25, light.y, 0}));
    ExpectHue(At({-150, 0, 0}), Blue);
}

TEST_F(RendererTest, UnmappableBufferSkipsFillAndDraw)
{
    // A buffer that is already mapped cannot be mapped again.
    Buffer& vertices = *renderer->GetVertexBuffer();
    vertices.Bind();
    ASSERT_NE(vertices.Map(GL_WRITE_ONLY), nullptr);
    // Unbinding does not unmap. The mapping belongs to the buffer object, so the renderer's own
    // attempt to map it fails.
    vertices.Unbind();

    auto logic = std::make_shared<FixedLogic>(std::vector<VoxelVertex>{{{0, 0, 0}, White}});
    Clear();
    renderer->Render(logic, settings, viewProjection);
    glFinish();
    // Zero calls show that the logic was not handed a null destination.
    EXPECT_EQ(logic->fillCalls, 0);
    ExpectBlack(At({0, 0, 0}));

    vertices.Bind();
    vertices.Unmap();
    vertices.Unbind();
    // The refused mapping leaves a GL error behind, and glGetError may have to be called several
    // times to clear every flag.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    Clear();
    // The same renderer has to recover once the buffer is free again.
    renderer->Render(logic, settings, viewProjection);
    EXPECT_EQ(logic->fillCalls, 1);
    ExpectHue(At({0, 0, 0}), White);
}

// Also for an empty stream (every voxel culled and hidden): the frame runs the same way.
TEST_F(RendererTest, FrameLeavesNothingBoundButBindingPointZero)
{
    for (const size_t voxels : {1u, 0u})
    {
        SCOPED_TRACE(voxels);
        Draw(std::vector<VoxelVertex>(voxels, VoxelVertex{{0, 0, 0}, White}));
        EXPECT_EQ(GetInteger(GL_ARRAY_BUFFER_BINDING), 0);
        EXPECT_EQ(GetInteger(GL_UNIFORM_BUFFER_BINDING), 0);
        EXPECT_EQ(GetInteger(GL_VERTEX_ARRAY_BINDING), 0);
        EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), 0);
        GLint indexed = -1;
        // Indexed binding points are separate from the general GL_UNIFORM_BUFFER binding checked
        // above: that one must be zero while point 0 still holds the renderer's buffer.
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &indexed);
        EXPECT_EQ(indexed, static_cast<GLint>(renderer->GetUniformBuffer()->GetId()));
        GLint mapped = -1;
        // Bound here for the query, after the binding checks, and released again so that the next
        // pass starts clean.
        glBindBuffer(GL_ARRAY_BUFFER, renderer->GetVertexBuffer()->GetId());
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(mapped, GL_FALSE);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (voxels == 0)
            ExpectBlack(At({0, 0, 0}));
    }
}

TEST_F(RendererTest, BuffersAreAllocatedOnceAtFullSize)
{
    auto sizeOf = [](const Buffer& buffer)
    {
        GLint size = -1;
        glBindBuffer(buffer.GetTarget(), buffer.GetId());
        glGetBufferParameteriv(buffer.GetTarget(), GL_BUFFER_SIZE, &size);
        glBindBuffer(buffer.GetTarget(), 0);
        return size;
    };
    // No frame has been drawn yet, so these sizes come from Initialize in SetUp.
    EXPECT_EQ(sizeOf(*renderer->GetVertexBuffer()), 25165824);
    EXPECT_EQ(sizeOf(*renderer->GetUniformBuffer()),
              UniformBufferSize(GetInteger(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT)));
    // The alignment above depends on the driver; these fixed inputs pin the function itself. 16
    // and 0 give the same size, so small alignments do not shrink the buffer.
    EXPECT_EQ(UniformBufferSize(256), 16384);
    EXPECT_EQ(UniformBufferSize(16), 4096);
    EXPECT_EQ(UniformBufferSize(0), 4096);
}

// Run from a folder whose media lacks the geometry stage.
TEST_F(RendererTest, MissingGeometryShaderFailsBeforeTheFragmentStage)
{
    const std::filesystem::path runDir = std::filesystem::current_path();
    const std::filesystem::path folder = MakeTemporaryFolder("voxelbench-media");
    std::filesystem::create_directories(folder / "media/shaders");
    for (const char* name : {"voxels.vert", "voxels.frag"})
        std::filesystem::copy_file(runDir / "media/shaders" / name, folder / "media/shaders" / name);

    LogCapture log;
    // Shader paths are resolved against the working directory, so it has to change before
    // Initialize.
    std::filesystem::current_path(folder);
    Renderer broken;
    const bool initialized = broken.Initialize();
    // Restored before any check, since a failing ASSERT would return early and leave later tests
    // running in a deleted folder.
    std::filesystem::current_path(runDir);
    std::filesystem::remove_all(folder);

    EXPECT_FALSE(initialized);
    ASSERT_NE(broken.GetProgram(), nullptr);
    EXPECT_NE(broken.GetProgram()->GetShader(GL_VERTEX_SHADER), nullptr);
    // voxels.frag was copied, so a missing fragment shader means that loading stopped at the
    // geometry stage.
    EXPECT_EQ(broken.GetProgram()->GetShader(GL_FRAGMENT_SHADER), nullptr);
    const std::string p = std::to_string(broken.GetProgram()->GetId());
    EXPECT_NE(log.Text().find("[ERROR] [Program] " + p + ": Failed to open file."), std::string::npos);
    EXPECT_EQ(log.Text().find("voxels.frag"), std::string::npos);
}

} // namespace
} // namespace Tmpl
