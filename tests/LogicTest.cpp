// The occlusion logics against small scenes worked out by hand and against the reference
// reading of the rule in Logic.h over the generated scenes; the vertex stream for each display switch; scene
// replacement and the capacity limit.
#include <gtest/gtest.h>

#include "LentWorkers.h"

#include "OcclusionReference.h"
#include "logic/Scene.h"
#include "logic/dod/LogicDOD.h"
#include "logic/ood/LogicOOP.h"
#include "logic/pruned/LogicPruned.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

namespace Tmpl
{
namespace
{

using namespace Testing;

// The ways of computing the flags: the object-oriented logic, the data-oriented reference
// loop, the data-oriented SIMD loop and the pruned logic, each checked against expected flags.
class AllLogics
{
public:
    void Check(const std::vector<Voxel>& voxels, const Vec3& origin, const std::vector<uint8_t>& expected,
               uint32_t threads = 1)
    {
        Settings settings;
        workers.Lend(threads, oop, *dod, pruned);
        const uint64_t expectedCount = CulledCount(expected);

        ASSERT_TRUE(oop.Initialize(settings, voxels));
        EXPECT_EQ(oop.Update(settings, origin), expectedCount) << "object-oriented";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(oop), voxels)) << "object-oriented";

        ASSERT_TRUE(dod->Initialize(settings, voxels));
        EXPECT_EQ(dod->UpdateScalar(settings, origin), expectedCount) << "data-oriented, scalar";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(*dod), voxels)) << "data-oriented, scalar";

        EXPECT_EQ(dod->Update(settings, origin), expectedCount)
            << "data-oriented, " << LogicDOD::SimdTargetName();
        EXPECT_TRUE(SameFlags(expected, FlagsOf(*dod), voxels))
            << "data-oriented, " << LogicDOD::SimdTargetName();

        ASSERT_TRUE(pruned.Initialize(settings, voxels));
        EXPECT_EQ(pruned.Update(settings, origin), expectedCount) << "pruned";
        EXPECT_TRUE(SameFlags(expected, FlagsOf(pruned), voxels)) << "pruned";
    }

private:
    LentWorkers workers;
    LogicOOP oop;
    std::unique_ptr<LogicDOD> dod = std::make_unique<LogicDOD>();
    LogicPruned pruned;
};

Voxel At(float x, float y, float z)
{
    return {{x, y, z}, {0.25f, 0.5f, 0.75f}};
}

// Small scenes worked out by hand from the rule in Logic.h (half size 20).
struct HandCase
{
    const char* name;
    std::vector<Voxel> voxels;
    Vec3 origin;
    std::vector<uint8_t> culled;
};

void PrintTo(const HandCase& c, std::ostream* out)
{
    *out << c.name;
}

// A 4 x 4 slab: full SIMD vectors of 4, 8 and 16 boxes.
std::vector<Voxel> Slab()
{
    std::vector<Voxel> voxels;
    for (int x = 0; x < 4; ++x)
        for (int z = 0; z < 4; ++z)
            voxels.push_back(At(x * 40.0f, 0, z * 40.0f));
    return voxels;
}

std::vector<HandCase> HandCases()
{
    return {
        {"EmptyScene", {}, {0, 0, 0}, {}},
        {"OneVoxelSeenFromOutside", {At(0, 0, 0)}, {300, 50, -70}, {0}},
        {"OneVoxelWithOriginInside", {At(0, 0, 0)}, {5, -7, 11}, {0}},
        // d = 0 makes the inverse direction NaN: every box then passes and the last one
        // tested is the nearest, which for a single voxel is itself.
        {"OneVoxelWithOriginAtItsCentre", {At(0, 0, 0)}, {0, 0, 0}, {0}},
        {"TwoOnAnAxisNearFirst", {At(100, 0, 0), At(200, 0, 0)}, {0, 0, 0}, {0, 1}},
        {"TwoOnAnAxisFarFirst", {At(200, 0, 0), At(100, 0, 0)}, {0, 0, 0}, {1, 0}},
        {"TwoOnADiagonal", {At(60, 80, 240), At(30, 40, 120)}, {0, 0, 0}, {1, 0}},
        // The ray to (0, 0, 0) from (60, 60, 0) enters that box through the edge x = y = 20,
        // which it shares with the box at (40, 0, 0): equal entry distances.
        {"TieGoesToTheHigherIndex", {At(0, 0, 0), At(40, 0, 0)}, {60, 60, 0}, {1, 0}},
        {"TieWithALowerIndexKeepsTheVoxel", {At(40, 0, 0), At(0, 0, 0)}, {60, 60, 0}, {0, 0}},
        // A ray along y = -x touches the box at (-20, -20, 0) only at its corner (0, 0).
        {"GrazedBoxCountsAsHit", {At(-20, -20, 0), At(60, -60, 0)}, {-60, 60, 0}, {0, 1}},
        {"BoxBehindTheOriginIsNotHit", {At(-200, 0, 0), At(100, 0, 0)}, {0, 0, 0}, {0, 0}},
        {"OriginInsideAVoxelCullsAllOthers",
         {At(0, 200, 0), At(0, 0, 0), At(200, 0, 0)},
         {3, 5, 7},
         {1, 0, 1}},
        // Both boxes hold the origin at distance 0; the higher index wins, also over the lower one.
        {"OriginOnASharedFaceHigherIndexCullsAll",
         {At(0, 0, 0), At(40, 0, 0), At(0, 200, 0)},
         {20, 3, 5},
         {1, 0, 1}},
        // At voxel 0's centre its ray is NaN and ends on the last box; the others start inside voxel 0.
        {"OriginAtACentreCullsEveryVoxel", {At(0, 0, 0), At(100, 0, 0), At(0, 100, 0)}, {0, 0, 0}, {1, 1, 1}},
        {"OriginAtTheLastCentreKeepsThatVoxel",
         {At(100, 0, 0), At(0, 100, 0), At(0, 0, 0)},
         {0, 0, 0},
         {1, 1, 0}},
        {"OriginAtACentreInASlabCullsEveryVoxel", Slab(), {0, 0, 0}, std::vector<uint8_t>(16, 1)},
        // Origin in the top face plane y = 20 of the box at 0, ray to (100, 20, 0) parallel to
        // it: that box's high y product is 0 x inf = NaN, the selections keep x's exit, so the
        // box is hit at 80 before the target's own box at 180.
        {"NaNInTheHighSlabProductStillHits", {At(0, 0, 0), At(100, 20, 0)}, {-100, 20, 0}, {0, 1}},
        // Bottom face plane: the NaN is the low product, so the entry becomes NaN and then
        // -inf from the z slab; a box entered at -inf is nearer than anything.
        {"NaNInTheLowSlabProductGivesMinusInfinity", {At(100, -20, 0), At(0, 0, 0)}, {-100, -20, 0}, {1, 0}},
    };
}

class OcclusionByHand : public ::testing::TestWithParam<HandCase>
{
};

TEST_P(OcclusionByHand, ReferenceAndAllLogicsGiveTheWorkedFlags)
{
    const HandCase& c = GetParam();
    EXPECT_TRUE(SameFlags(c.culled, ReferenceCulled(c.voxels, c.origin, HalfSize), c.voxels)) << "reference";
    AllLogics logics;
    logics.Check(c.voxels, c.origin, c.culled);
}

INSTANTIATE_TEST_SUITE_P(Cases, OcclusionByHand, ::testing::ValuesIn(HandCases()),
                         [](const ::testing::TestParamInfo<HandCase>& info) { return info.param.name; });

// The generated scenes against the reference, over light angles and origins placed
// in, at the centre of, and on the faces, edges and corners of grid boxes.
struct SceneOrigin
{
    SceneSize scene;
    std::string origin;
};

void PrintTo(const SceneOrigin& c, std::ostream* out)
{
    *out << SceneName(c.scene) << " " << c.origin;
}

const std::vector<Voxel>& SceneOf(SceneSize size)
{
    static std::map<SceneSize, std::vector<Voxel>> scenes;
    auto found = scenes.find(size);
    if (found == scenes.end())
        found = scenes.emplace(size, BuildScene(size, HalfSize)).first;
    return found->second;
}

Vec3 OriginNamed(SceneSize size, const std::string& name)
{
    std::vector<NamedOrigin> origins = LightOrigins({0, 45, 90, 135, 180, 225, 270, 315});
    for (const NamedOrigin& origin : GridOrigins(SceneOf(size)))
        origins.push_back(origin);
    for (const NamedOrigin& origin : origins)
        if (origin.name == name)
            return origin.origin;
    ADD_FAILURE() << "no origin " << name;
    return {};
}

std::vector<SceneOrigin> SceneOrigins()
{
    const char* gridOrigins[] = {"InsideVoxel",    "AtVoxelCentre", "OnSharedFace", "OnSharedEdge",
                                 "OnSharedCorner", "InCentrePlane", "OnCentreLine"};
    std::vector<SceneOrigin> cases;
    for (int angle : {0, 45, 90, 135, 180, 225, 270, 315})
        cases.push_back({SceneSize::Small, "Angle" + std::to_string(angle)});
    for (int angle : {0, 135, 270})
        cases.push_back({SceneSize::Medium, "Angle" + std::to_string(angle)});
    for (SceneSize size : {SceneSize::Small, SceneSize::Medium})
        for (const char* name : gridOrigins)
            cases.push_back({size, name});
    // The large scene is 83 million pairs per logic: a light angle (x = 1000 and z = 0
    // are centre planes there), the NaN ray and the eight-box corner.
    for (const char* name : {"Angle0", "AtVoxelCentre", "OnSharedCorner"})
        cases.push_back({SceneSize::Large, name});
    return cases;
}

class OcclusionOverScenes : public ::testing::TestWithParam<SceneOrigin>
{
};

TEST_P(OcclusionOverScenes, AllLogicsMatchTheReference)
{
    const std::vector<Voxel>& voxels = SceneOf(GetParam().scene);
    const Vec3 origin = OriginNamed(GetParam().scene, GetParam().origin);
    const std::vector<uint8_t> expected = ReferenceCulled(voxels, origin, HalfSize);
    AllLogics logics;
    logics.Check(voxels, origin, expected);
}

INSTANTIATE_TEST_SUITE_P(Generated, OcclusionOverScenes, ::testing::ValuesIn(SceneOrigins()),
                         [](const ::testing::TestParamInfo<SceneOrigin>& info)
                         { return std::string(SceneName(info.param.scene)) + "_" + info.param.origin; });

// What the rule in Logic.h implies for a whole scene, independent of the reference.
TEST(OcclusionOverScenes, OriginInsideOneBoxCullsEveryOtherVoxel)
{
    const std::vector<Voxel>& voxels = SceneOf(SceneSize::Small);
    const Vec3 origin = OriginNamed(SceneSize::Small, "InsideVoxel");
    Settings settings;
    LogicOOP oop;
    oop.Initialize(settings, voxels);
    EXPECT_EQ(oop.Update(settings, origin), voxels.size() - 1);
    auto dod = std::make_unique<LogicDOD>();
    dod->Initialize(settings, voxels);
    EXPECT_EQ(dod->Update(settings, origin), voxels.size() - 1);
}

TEST(OcclusionOverScenes, OriginOnAnEightBoxCornerLeavesOnlyTheHighestIndexVisible)
{
    const std::vector<Voxel>& voxels = SceneOf(SceneSize::Small);
    const Vec3 corner = OriginNamed(SceneSize::Small, "OnSharedCorner");
    // The highest index among the eight boxes at that corner is the +x+y+z one (x-major order).
    const Vec3 last = corner + Vec3{HalfSize, HalfSize, HalfSize};
    Settings settings;
    auto dod = std::make_unique<LogicDOD>();
    dod->Initialize(settings, voxels);
    EXPECT_EQ(dod->Update(settings, corner), voxels.size() - 1);
    const auto found = std::find_if(voxels.begin(), voxels.end(),
                                    [&](const Voxel& voxel) { return voxel.position == last; });
    ASSERT_NE(found, voxels.end());
    EXPECT_FALSE(dod->IsCulled(found - voxels.begin()));
}

// The pruned logic decides each row from a few boxes: on the medium scene at the default
// light its own box and about one more per row (2.4 n), well below 4 n, and at least n.
TEST(LogicPruned, TestsAFewBoxesPerRow)
{
    const std::vector<Voxel>& voxels = SceneOf(SceneSize::Medium);
    Settings settings;
    LogicPruned pruned;
    pruned.Initialize(settings, voxels);
    const uint64_t culled = pruned.Update(settings, LightPosition(0.0f));
    EXPECT_EQ(culled, CulledCount(ReferenceCulled(voxels, LightPosition(0.0f), HalfSize)));
    const uint64_t n = voxels.size();
    EXPECT_LT(pruned.TestCount(), 4 * n);
    EXPECT_GE(pruned.TestCount(), n);
}

// The object-oriented pieces on their own: the ray starts at its source's entry distance,
// and each Intersect keeps the nearest hit, ties going to the later object.
TEST(RayTest, BeginSeedsTheSourceEntryAndIntersectKeepsTheNearest)
{
    VoxelObject objects[4];
    objects[0].Assign({100, 0, 0}, HalfSize, {1, 1, 1});
    objects[1].Assign({50, 0, 0}, HalfSize, {1, 1, 1});
    objects[2].Assign({50, 0, 0}, HalfSize, {1, 1, 1});
    objects[3].Assign({0, 200, 0}, HalfSize, {1, 1, 1});
    EXPECT_TRUE(objects[0].boxMin == (Vec3{80, -20, -20}));
    EXPECT_TRUE(objects[0].boxMax == (Vec3{120, 20, 20}));

    // Along +x: the inverse direction is (1, inf, inf).
    const float inf = std::numeric_limits<float>::infinity();
    Ray ray;
    ray.Begin(objects[0], {0, 0, 0}, {1, inf, inf});
    EXPECT_EQ(ray.source, &objects[0]);
    EXPECT_EQ(ray.nearest, &objects[0]);
    EXPECT_EQ(ray.nearestDistance, 80.0f);

    EXPECT_EQ(ray.Intersect(objects[1]), &objects[1]);
    EXPECT_EQ(ray.nearestDistance, 30.0f);
    EXPECT_EQ(ray.Intersect(objects[2]), &objects[2]);
    EXPECT_EQ(ray.Intersect(objects[3]), &objects[2]);
    EXPECT_EQ(ray.Intersect(objects[0]), &objects[2]);
    EXPECT_EQ(ray.nearestDistance, 30.0f);
}

TEST(RayTest, AssignLeavesTheCulledFlag)
{
    VoxelObject object;
    object.culled = true;
    object.Assign({1, 2, 3}, 0.5f, {0.1f, 0.2f, 0.3f});
    EXPECT_TRUE(object.culled);
    EXPECT_TRUE(object.position == (Vec3{1, 2, 3}));
    EXPECT_TRUE(object.color == (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_TRUE(object.boxMin == (Vec3{0.5f, 1.5f, 2.5f}));
    EXPECT_TRUE(object.boxMax == (Vec3{1.5f, 2.5f, 3.5f}));
}

// A vertex stream and a guard after it, so writes beyond the count show up.
class VertexBuffer
{
public:
    explicit VertexBuffer(size_t size) : vertices(size + 4, Guard) {}
    void* Data() { return vertices.data(); }
    const VoxelVertex& operator[](size_t k) const { return vertices[k]; }
    bool UntouchedFrom(size_t k) const
    {
        for (; k < vertices.size(); ++k)
            if (!(vertices[k].position == Guard.position && vertices[k].color == Guard.color))
                return false;
        return true;
    }

private:
    static constexpr VoxelVertex Guard = {{-7, -7, -7}, {-7, -7, -7}};
    std::vector<VoxelVertex> vertices;
};

template <typename L> class LogicContract : public ::testing::Test
{
protected:
    // Near voxel 0 and voxel 2 are visible from the origin, voxel 1 behind voxel 0 is culled.
    const std::vector<Voxel> scene = {
        {{100, 0, 0}, {0.1f, 0.2f, 0.3f}},
        {{200, 0, 0}, {0.4f, 0.5f, 0.6f}},
        {{0, 0, 300}, {0.7f, 0.8f, 0.9f}},
    };
    const Vec3 origin = {0, 0, 0};
    Settings settings;
    std::unique_ptr<L> logic = std::make_unique<L>();
};

using LogicTypes = ::testing::Types<LogicOOP, LogicDOD, LogicPruned>;
class LogicNames
{
public:
    template <typename L> static std::string GetName(int)
    {
        return std::is_same_v<L, LogicOOP>   ? "ObjectOriented"
               : std::is_same_v<L, LogicDOD> ? "DataOriented"
                                             : "Pruned";
    }
};
TYPED_TEST_SUITE(LogicContract, LogicTypes, LogicNames);

void ExpectVertex(const VoxelVertex& vertex, const Vec3& position, const Vec3& color)
{
    EXPECT_TRUE(vertex.position == position)
        << vertex.position.x << ", " << vertex.position.y << ", " << vertex.position.z;
    EXPECT_TRUE(vertex.color == color) << vertex.color.x << ", " << vertex.color.y << ", " << vertex.color.z;
}

TYPED_TEST(LogicContract, FillVerticesForEachSwitchCombination)
{
    ASSERT_TRUE(this->logic->Initialize(this->settings, this->scene));
    ASSERT_EQ(this->logic->Update(this->settings, this->origin), 1u);
    const Vec3 red = {1, 0, 0};
    const Vec3 green = {0, 1, 0};
    Settings& settings = this->settings;
    const std::vector<Voxel>& scene = this->scene;

    {
        SCOPED_TRACE("culling off: every voxel in its own colour");
        settings.culling = false;
        settings.showCulledState = true; // not read with culling off
        VertexBuffer buffer(3);
        ASSERT_EQ(this->logic->FillVertices(settings, buffer.Data()), 3u);
        for (size_t k = 0; k < 3; ++k)
            ExpectVertex(buffer[k], scene[k].position, scene[k].color);
        EXPECT_TRUE(buffer.UntouchedFrom(3));
    }
    {
        SCOPED_TRACE("culling on, culled state shown: every voxel, red or green");
        settings.culling = true;
        settings.showCulledState = true;
        VertexBuffer buffer(3);
        ASSERT_EQ(this->logic->FillVertices(settings, buffer.Data()), 3u);
        ExpectVertex(buffer[0], scene[0].position, green);
        ExpectVertex(buffer[1], scene[1].position, red);
        ExpectVertex(buffer[2], scene[2].position, green);
        EXPECT_TRUE(buffer.UntouchedFrom(3));
    }
    {
        SCOPED_TRACE("culling on, culled state hidden: the visible voxels in their colour");
        settings.culling = true;
        settings.showCulledState = false;
        VertexBuffer buffer(3);
        ASSERT_EQ(this->logic->FillVertices(settings, buffer.Data()), 2u);
        ExpectVertex(buffer[0], scene[0].position, scene[0].color);
        ExpectVertex(buffer[1], scene[2].position, scene[2].color);
        EXPECT_TRUE(buffer.UntouchedFrom(2));
    }
}

TYPED_TEST(LogicContract, NullDestinationWritesNothingAndReturnsZero)
{
    ASSERT_TRUE(this->logic->Initialize(this->settings, this->scene));
    this->logic->Update(this->settings, this->origin);
    for (bool culling : {false, true})
        for (bool show : {false, true})
        {
            this->settings.culling = culling;
            this->settings.showCulledState = show;
            EXPECT_EQ(this->logic->FillVertices(this->settings, nullptr), 0u) << culling << show;
        }
}

TYPED_TEST(LogicContract, EmptySceneUpdatesAndWritesNothing)
{
    ASSERT_TRUE(this->logic->Initialize(this->settings, this->scene));
    this->logic->Update(this->settings, this->origin);
    ASSERT_TRUE(this->logic->Initialize(this->settings, {}));
    EXPECT_EQ(this->logic->Update(this->settings, this->origin), 0u);
    for (bool culling : {false, true})
    {
        SCOPED_TRACE(culling ? "culling on" : "culling off");
        this->settings.culling = culling;
        VertexBuffer buffer(3);
        EXPECT_EQ(this->logic->FillVertices(this->settings, buffer.Data()), 0u);
        EXPECT_TRUE(buffer.UntouchedFrom(0));
    }
}

TYPED_TEST(LogicContract, RefusesMoreThanMaxVoxelsAndKeepsThePreviousScene)
{
    ASSERT_TRUE(this->logic->Initialize(this->settings, this->scene));
    ASSERT_EQ(this->logic->Update(this->settings, this->origin), 1u);

    const std::vector<Voxel> tooMany(MaxVoxels + 1, At(500, 500, 500));
    EXPECT_FALSE(this->logic->Initialize(this->settings, tooMany));

    EXPECT_EQ(this->logic->Update(this->settings, this->origin), 1u);
    this->settings.culling = false;
    VertexBuffer buffer(3);
    ASSERT_EQ(this->logic->FillVertices(this->settings, buffer.Data()), 3u);
    for (size_t k = 0; k < 3; ++k)
        ExpectVertex(buffer[k], this->scene[k].position, this->scene[k].color);
}

TYPED_TEST(LogicContract, AcceptsExactlyMaxVoxels)
{
    std::vector<Voxel> full(MaxVoxels);
    for (uint64_t k = 0; k < MaxVoxels; ++k)
        full[k] = {{static_cast<float>(k), 1.0f, 2.0f}, {0.5f, 0.25f, 0.125f}};
    ASSERT_TRUE(this->logic->Initialize(this->settings, full));
    this->settings.culling = false;
    VertexBuffer buffer(MaxVoxels);
    ASSERT_EQ(this->logic->FillVertices(this->settings, buffer.Data()), MaxVoxels);
    ExpectVertex(buffer[0], full[0].position, full[0].color);
    ExpectVertex(buffer[MaxVoxels - 1], full[MaxVoxels - 1].position, full[MaxVoxels - 1].color);
    EXPECT_TRUE(buffer.UntouchedFrom(MaxVoxels));
}

TYPED_TEST(LogicContract, InitializeKeepsCulledFlagsUntilTheNextUpdate)
{
    ASSERT_TRUE(this->logic->Initialize(this->settings, this->scene));
    ASSERT_EQ(this->logic->Update(this->settings, this->origin), 1u);

    // Same size, other order: voxel 1 is now the near one, but no Update has run yet.
    const std::vector<Voxel> reordered = {this->scene[2], this->scene[0], this->scene[1]};
    ASSERT_TRUE(this->logic->Initialize(this->settings, reordered));
    this->settings.showCulledState = true;
    VertexBuffer before(3);
    ASSERT_EQ(this->logic->FillVertices(this->settings, before.Data()), 3u);
    ExpectVertex(before[1], reordered[1].position, {1, 0, 0});

    ASSERT_EQ(this->logic->Update(this->settings, this->origin), 1u);
    VertexBuffer after(3);
    ASSERT_EQ(this->logic->FillVertices(this->settings, after.Data()), 3u);
    ExpectVertex(after[1], reordered[1].position, {0, 1, 0});
    ExpectVertex(after[2], reordered[2].position, {1, 0, 0});
}

TYPED_TEST(LogicContract, SmallerSceneAfterALargerOneIgnoresTheRest)
{
    const std::vector<Voxel>& large = SceneOf(SceneSize::Small);
    ASSERT_TRUE(this->logic->Initialize(this->settings, large));
    this->logic->Update(this->settings, LightPosition(30.0f));

    const std::vector<Voxel> two = {this->scene[1], this->scene[0]};
    ASSERT_TRUE(this->logic->Initialize(this->settings, two));
    EXPECT_EQ(this->logic->Update(this->settings, this->origin), 1u);
    VertexBuffer buffer(large.size());
    this->settings.culling = false;
    EXPECT_EQ(this->logic->FillVertices(this->settings, buffer.Data()), 2u);
    this->settings.culling = true;
    this->settings.showCulledState = true;
    EXPECT_EQ(this->logic->FillVertices(this->settings, buffer.Data()), 2u);
    this->settings.showCulledState = false;
    EXPECT_EQ(this->logic->FillVertices(this->settings, buffer.Data()), 1u);
    ExpectVertex(buffer[0], two[1].position, two[1].color);
    EXPECT_TRUE(buffer.UntouchedFrom(2));
}

} // namespace
} // namespace Tmpl
